#pragma once
// The manager's requests, dispatched by method name; the page bridge calls it through ipc.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "ipc/channel.hpp"

namespace zorvane::ipc {

// Answers through the slot itself; a name that is not a manager method is answered with the
// error "unknown method: " and the name. Until the methods exist, that is every name.
void handle_manager_request(core::CoreState& state, const std::string& name, std::vector<Json> args,
                            std::optional<ReplySlot> reply);

}  // namespace zorvane::ipc
