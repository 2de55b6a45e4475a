#include "manager.hpp"

#include "core_state.hpp"
#include "ipc.hpp"

namespace zorvane::manager {

void open_window(core::CoreState& state, std::optional<std::string> view) {
  if (state.quitting) return;
  state.pending_manager_view = std::move(view);
}

void emit_event(core::CoreState& state, const zv_core::Json& event) {
  state.desktop.emit_to_window("manager", "zv:event", event);
}

}  // namespace zorvane::manager

namespace zorvane::ipc {

void handle_manager_request(core::CoreState&, const std::string& name, std::vector<Json>,
                            std::optional<ReplySlot> reply) {
  reply_error(reply, "unknown method: " + name);
}

}  // namespace zorvane::ipc
