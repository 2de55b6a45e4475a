#pragma once
// The manager window's request dispatcher. So far it knows no method: the handlers of the
// manager requests are still to be written.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "ipc/channel.hpp"

namespace zorvane::manager {

// Not written yet beyond its part without a window: the view becomes the pending view (none
// while quitting); no window is built.
void open_window(core::CoreState& state, std::optional<std::string> view);
// Pushes the event to the window "manager" on "zv:event"; nothing when it is not open.
void emit_event(core::CoreState& state, const zv_core::Json& event);

}  // namespace zorvane::manager

namespace zorvane::core {

// Not written yet beyond the settings, the run state and the login item's real status.
zv_core::Json build_state_snapshot(CoreState& state);

}  // namespace zorvane::core

namespace zorvane::ipc {

// Answers through the slot itself; a name that is not a manager method is answered with the
// error "unknown method: " and the name. Until the methods exist, that is every name.
void handle_manager_request(core::CoreState& state, const std::string& name, std::vector<Json> args,
                            std::optional<ReplySlot> reply);

}  // namespace zorvane::ipc
