/*
 * Sends one prompt as an HTTPS POST and turns the outcome into a ChatResult. A missing token or a
 * non-https base address ends the call before any connection is made. Otherwise the request
 * carries the limits, the size cap and the proxy, which is shared by all callers through a
 * short-lived cache. HTTP error statuses are not transport errors: they reach read_answer together
 * with the body.
 */
#include "lookup/gateway.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "lookup/http.hpp"

namespace zorvane::ai_gateway {

namespace {

namespace rules = zv_core::ai_gateway;

constexpr auto kProxyCacheFor = std::chrono::seconds(30);

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The environment's proxy, read at most once per 30 s for all callers.
std::optional<std::string> system_proxy() {
  static std::mutex lock;
  static std::optional<std::chrono::steady_clock::time_point> computed_at;
  static std::optional<std::string> proxy;
  std::lock_guard<std::mutex> guard(lock);
  const auto now = std::chrono::steady_clock::now();
  // computed_at, not proxy, tells whether there is a cached value, so "no proxy" is cached as
  // well. A value read at 0 s still serves a call at 29 s; at 30 s the environment is read again.
  if (computed_at && now - *computed_at < kProxyCacheFor) return proxy;
  proxy = rules::proxy_from_environment(read_env);
  computed_at = now;
  return proxy;
}

}  // namespace

ChatResult chat(const GatewayConfig& config, std::string_view system_prompt,
                std::string_view user_message, CallLimits limits) {
  // An address other than https (which the build refuses too) counts as no gateway: the token
  // is never sent in plain text.
  if (config.token.empty() || !http::is_https_url(config.base_url))
    return rules::GatewayError{rules::NoKey{}};
  http::Call call;
  call.method = "POST";
  call.url = config.base_url + "/v1/chat";
  call.headers = {"Content-Type: application/json"};
  call.body = rules::request_body(system_prompt, user_message);
  call.bearer_token = config.token;
  call.timeout_ms = limits.timeout_ms;
  call.connect_timeout_ms = limits.connect_timeout_ms;
  call.max_redirects = kMaxRedirects;
  call.https_only = true;
  call.max_body_bytes = kMaxAnswerBytes;
  call.trusted_ca_file = config.trusted_ca_file;
  call.proxy = system_proxy();
  const zv_core::Result<http::Response> answered = http::perform(call);
  if (!answered) {
    const zv_core::Error& failure = answered.error();
    // An oversized body is a bad reply, since the server did answer; other failures keep their
    // message as a network error.
    if (failure.reason == http::kBodyTooLarge) return rules::GatewayError{rules::BadReply{}};
    return rules::GatewayError{rules::Network{failure.message}};
  }
  return rules::read_answer(answered->status, answered->body);
}

}  // namespace zorvane::ai_gateway
