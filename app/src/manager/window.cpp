#include "manager/window.hpp"

#include "base/log.hpp"
#include "core/state.hpp"
#include "platform/context.hpp"
#include "platform/shell.hpp"

namespace zorvane::manager {

namespace {

constexpr const char* kLabel = "manager";

shell::WindowSpec manager_window_spec() {
  shell::WindowSpec spec;
  spec.label = kLabel;
  spec.url = shell::page_url("renderer/manager/index.html");
  spec.title = shell::app_context().product_name;
  spec.width = 1040;
  spec.height = 700;
  spec.on_navigate = [](const std::string& url) {
    return shell::classify_page(url) == shell::PageOrigin::own;
  };
  return spec;
}

}  // namespace

void open_window(core::CoreState& state, std::optional<std::string> view) {
  if (state.quitting) return;
  if (state.desktop.has_window(kLabel)) {
    state.desktop.present_window(kLabel);
    if (view) emit_event(state, zv_core::Json{{"type", "navigate"}, {"view", *view}});
    return;
  }
  // The page reads a pending view once, through getState.
  state.pending_manager_view = std::move(view);
  timers::cancel_timer(state.timers, timers::TimerKind::plain(timers::Kind::DockCheck));
  if (auto error = state.desktop.build_window(manager_window_spec(), "api")) {
    zv_core::log::line(std::string("[manager] ") + *error);
  }
}

void emit_event(core::CoreState& state, const zv_core::Json& event) {
  state.desktop.emit_to_window("manager", "zv:event", event);
}

}  // namespace zorvane::manager
