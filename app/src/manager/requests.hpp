#pragma once
// The manager's requests, dispatched by method name; the page bridge calls it through ipc.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::manager {

using ipc::ReplySlot;
using zv_core::Json;

// Answers through the slot, at once or later from the method's completion; a name that is not
// a manager method (letter case counts) is answered with "unknown method: " and the name.
// Without a slot the work is done all the same and nothing is sent.
void handle_manager_request(core::CoreState& state, const std::string& name, std::vector<Json> args,
                            std::optional<ReplySlot> reply);
// Every method name, in table order.
std::vector<std::string_view> manager_method_names();
// What the manager window's bridge reads before it runs: `managerMethods`, the names above, each
// of which becomes a function of the page's `api` that calls the method of its name.
std::string bridge_declarations();

}  // namespace zorvane::manager
