#pragma once
// One blocking HTTP exchange on libcurl, for the AI gateway and the player's status. Redirects
// are followed here, not by libcurl, so that the access token goes only where it may.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorvane::http {

struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  // Sent only to the first address and to redirects that stay on its host over HTTPS (or
  // over the first address's own scheme).
  std::optional<std::string> bearer_token;
  uint32_t timeout_ms = 0;
  uint32_t connect_timeout_ms = 0;
  int max_redirects = 0;
  std::optional<std::string> proxy;
};

struct Response {
  long status = 0;
  std::string body;
};
struct TransportError {
  std::string text;
};
using Outcome = std::variant<Response, TransportError>;

Outcome perform(const Call& call);

// Whether a redirect from `from` to `to` may carry the token.
bool token_may_follow(const std::string& from, const std::string& to);

}  // namespace zorvane::http
