#include "display/overlay_ports.hpp"

#include <webkit2/webkit2.h>

#include "platform/context.hpp"
#include "platform/shell.hpp"

namespace zorvane::overlay {

namespace {

constexpr const char* kOverlayPage = "renderer/overlay/index.html";
constexpr const char* kOverlayTitle = "Zorvane 弹幕";

shell::WindowSpec overlay_window_spec(shell::App& app, const OverlayWindowSpec& wanted) {
  shell::WindowSpec spec;
  spec.label = wanted.label;
  spec.url = shell::page_url(kOverlayPage);
  spec.title = kOverlayTitle;
  spec.width = static_cast<int>(wanted.frame.width);
  spec.height = static_cast<int>(wanted.frame.height);
  spec.hidden = true;
  spec.content_protected = wanted.content_protected;
  spec.panel = true;
  spec.background = {0, 0, 0, 0};
  spec.init_script = shell::bridge_script(app, "overlay");
  spec.on_navigate = [](const std::string& url) {
    return shell::classify_page(url) == shell::PageOrigin::own;
  };
  return spec;
}

}  // namespace

OverlayShellPorts shell_overlay_ports(std::shared_ptr<shell::App> app) {
  OverlayShellPorts ports;
  ports.list_displays = [app] { return mac::list_displays(*app); };
  ports.build_window = [app](const OverlayWindowSpec& wanted) -> std::optional<std::string> {
    auto built = mac::run_on_main_thread(
        app->queue(), [&] { return app->build_window(overlay_window_spec(*app, wanted)); });
    if (!built) return "the main thread did not answer";
    if (*built) return *built;
    mac::make_overlay_panel(*app, wanted.label, wanted.frame);
    return std::nullopt;
  };
  ports.has_window = [app](const std::string& label) {
    return mac::run_on_main_thread(app->queue(), [&] { return app->has_window(label); })
        .value_or(false);
  };
  ports.place_window = [app](const std::string& label, const mac::ScreenRect& frame) {
    mac::place_window(*app, label, frame);
  };
  ports.order_front = [app](const std::string& label, const mac::ScreenRect& frame) {
    mac::place_and_raise_window(*app, label, frame, true);
  };
  ports.close_window = [app](const std::string& label) { mac::close_panel_window(*app, label); };
  ports.reload_page = [app](const std::string& label) {
    mac::run_on_main_thread(app->queue(), [&] {
      if (WebKitWebView* view = app->web_view(label)) webkit_web_view_reload(view);
    });
  };
  return ports;
}

}  // namespace zorvane::overlay
