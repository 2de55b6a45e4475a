#pragma once
// The AI gateway's request and answer formats, its errors and their messages, and the proxy
// rule. The HTTPS call that uses them lives in the program (it needs libcurl).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zv_core/base/json.hpp"

namespace zv_core::ai_gateway {

// The base URL and token the program was built with; an empty token means no key.
struct GatewayConfig {
  std::string base_url;
  std::string token;
  // A certificate file trusted in place of the system's; the build's own config has none, a
  // test's gateway on this machine brings its own.
  std::optional<std::string> trusted_ca_file;
};

struct GatewayReply {
  std::string text;
  std::string provider;
  std::string model;
  std::optional<double> cost_usd;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
};

struct NoKey {};
struct Gateway {
  uint16_t status = 0;
  std::string code;
  std::string message;
};
struct Network {
  std::string text;
};
struct BadReply {};
using GatewayError = std::variant<NoKey, Gateway, Network, BadReply>;
using ChatResult = std::variant<GatewayReply, GatewayError>;

// Leading and trailing white space of the token removed.
GatewayConfig make_config(std::string_view base_url, std::string_view token);
// The POST body, compact, keys in the gateway's order.
std::string request_body(std::string_view system_prompt, std::string_view user_message);
// What a finished exchange means: status 400 or above is a Gateway error, else the body must
// hold the answer text.
ChatResult read_answer(long status, std::string_view body);

std::string error_message(const GatewayError& error);
// The log's form: NoKey, BadReply, Network("…"), Gateway { status: 429, code: "…", … }.
std::string debug_error(const GatewayError& error);

// The proxy from the environment's settings, first of https_proxy, HTTPS_PROXY, all_proxy and
// ALL_PROXY that is set and not empty.
using EnvReader = std::optional<std::string> (*)(const char* name);
std::optional<std::string> proxy_from_environment(EnvReader read_env);

}  // namespace zv_core::ai_gateway
