#pragma once
// The AI gateway's address and token, compiled into this one file's object alone, so that the
// journeys' program can be built again with a gateway of the tests' own.

#include "zv_core/lookup/gateway_rules.hpp"

namespace zorvane::ai_gateway {

// The settings the program was built with (ZV_AI_GATEWAY_URL, ZV_AI_GATEWAY_TOKEN).
zv_core::ai_gateway::GatewayConfig load_config();

}  // namespace zorvane::ai_gateway
