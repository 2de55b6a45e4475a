#include "program/gateway_settings.hpp"

#ifndef ZV_AI_GATEWAY_URL
#define ZV_AI_GATEWAY_URL ""
#endif
#ifndef ZV_AI_GATEWAY_TOKEN
#define ZV_AI_GATEWAY_TOKEN ""
#endif

namespace zorvane::ai_gateway {

zv_core::ai_gateway::GatewayConfig load_config() {
  auto config = zv_core::ai_gateway::make_config(ZV_AI_GATEWAY_URL, ZV_AI_GATEWAY_TOKEN);
#ifdef ZV_AI_GATEWAY_CA_FILE
  // Only the journeys' build names one: its gateway's certificate is vouched for by no one else.
  config.trusted_ca_file = ZV_AI_GATEWAY_CA_FILE;
#endif
  return config;
}

}  // namespace zorvane::ai_gateway
