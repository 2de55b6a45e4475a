#pragma once
// One blocking HTTP exchange on libcurl, for the AI gateway and the player's status. Redirects
// are followed here, not by libcurl, so that the access token goes only where it may.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zv_core/base/result.hpp"

namespace zorvane::http {

struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  // Sent only to the first address and to redirects that stay on its origin (scheme, host and
  // port).
  std::optional<std::string> bearer_token;
  // Plain HTTP is refused, the first address's and every redirect's.
  bool https_only = false;
  // An answer body beyond this many bytes ends the exchange as soon as it is seen; 0: no cap.
  size_t max_body_bytes = 0;
  // A certificate file trusted in place of the system's (the tests' own servers).
  std::optional<std::string> trusted_ca_file;
  uint32_t timeout_ms = 0;
  uint32_t connect_timeout_ms = 0;
  int max_redirects = 0;
  std::optional<std::string> proxy;
};

// The answer of an exchange that ended, whatever its status.
struct Response {
  long status = 0;
  std::string body;
};
// The reasons of an exchange that did not end in an answer: its body passed max_body_bytes, or
// anything else went wrong on the way (the message is then libcurl's text or ours).
inline constexpr const char* kBodyTooLarge = "too-big";
inline constexpr const char* kTransportFailed = "network";

zv_core::Result<Response> perform(const Call& call);

// Whether a redirect from `from` to `to` may carry the token: both have the same origin.
bool token_may_follow(const std::string& from, const std::string& to);
bool is_https_url(const std::string& url);

}  // namespace zorvane::http
