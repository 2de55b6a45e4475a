#pragma once
// The AI gateway client: one blocking HTTPS call per explanation, made on the explanation's
// worker thread. The base URL and the token are build settings the program hands in at start
// (program/gateway_settings.hpp); without a token nothing goes to the network.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zv_core/lookup/gateway_rules.hpp"

namespace zorvane::ai_gateway {

using zv_core::ai_gateway::ChatResult;
using zv_core::ai_gateway::GatewayConfig;

inline constexpr uint32_t kTimeoutMs = 90000;
inline constexpr uint32_t kConnectTimeoutMs = 30000;
inline constexpr int kMaxRedirects = 5;
// An answer is a few thousand tokens; a body past this is no answer and is not read further.
inline constexpr size_t kMaxAnswerBytes = size_t{1} << 20;

struct CallLimits {
  uint32_t timeout_ms = kTimeoutMs;
  uint32_t connect_timeout_ms = kConnectTimeoutMs;
};

// POSTs the prompt to base URL + "/v1/chat"; never logs, never throws.
ChatResult chat(const GatewayConfig& config, std::string_view system_prompt,
                std::string_view user_message, CallLimits limits = {});

}  // namespace zorvane::ai_gateway
