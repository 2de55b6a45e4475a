/*
 * Keeps the view asked of the manager in the core state, forwards events to its window under one
 * event name, and gathers the settings, the run state and the login item into one snapshot.
 */
#include "manager.hpp"

#include "core_state.hpp"
#include "engine.hpp"
#include "ipc.hpp"
#include "login_item.hpp"

namespace zorvane::manager {

void open_window(core::CoreState& state, std::optional<std::string> view) {
  // On the way out the pending view stays as it was; otherwise the newest request replaces the one
  // before it.
  if (state.quitting) return;
  state.pending_manager_view = std::move(view);
}

void emit_event(core::CoreState& state, const zv_core::Json& event) {
  state.desktop.emit_to_window("manager", "zv:event", event);
}

}  // namespace zorvane::manager

namespace zorvane::core {

zv_core::Json build_state_snapshot(CoreState& state) {
  zv_core::Json snapshot = zv_core::Json::object();
  snapshot["settings"] = zv_core::defaults::settings_json_value(state.settings);
  snapshot["status"] = engine::build_run_state_json(state);
  snapshot["loginItem"] = login_item::is_registered();
  return snapshot;
}

}  // namespace zorvane::core

namespace zorvane::ipc {

void handle_manager_request(core::CoreState&, const std::string& name, std::vector<Json>,
                            std::optional<ReplySlot> reply) {
  reply_error(reply, "unknown method: " + name);
}

}  // namespace zorvane::ipc
