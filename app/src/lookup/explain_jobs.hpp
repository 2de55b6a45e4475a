#pragma once
// AI explanations of the lookup page's words: each runs on its own thread "explain", calls the
// gateway, logs the outcome and posts {ok, result} or {ok, error} back to the core thread.

#include <optional>

#include "ipc/channel.hpp"
#include "lookup/gateway.hpp"
#include "lookup/page.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/lookup/explain.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::lookup_ai {

using zv_core::Json;

void start_popup_explain(core::CoreState& state, const Json& message, lookup::PopupTarget target);
void start_manager_explain(core::CoreState& state, const Json& argument,
                           std::optional<ipc::ReplySlot> reply);
// The worker's whole job: prompt, gateway call, log line, parsed answer.
Json explain(const ai_gateway::GatewayConfig& config,
             const zv_core::explain::ExplainRequest& request);

}  // namespace zorvane::lookup_ai
