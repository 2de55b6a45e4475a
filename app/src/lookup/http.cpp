/*
 * Runs a blocking HTTP call as a chain of single requests, one for the first address and one for
 * each redirect followed. perform owns the loop: it hands perform_one the time left, and decides
 * between hops whether the method, body and token go on. perform_one uses a new libcurl handle for
 * each hop, collects the body in a capped Sink and reports a redirect's target instead of
 * following it. Failures come back as one of two reasons, body too large or transport failed.
 */
#include "lookup/http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <utility>

namespace zorvane::http {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// An absent or unreadable part gives an empty text, which is why the callers test the host for
// emptiness. libcurl allocates the part, so it is copied and then released with curl_free.
std::string url_part(CURLU* handle, CURLUPart which, unsigned flags) {
  char* part = nullptr;
  if (curl_url_get(handle, which, &part, flags) != CURLUE_OK) return {};
  std::string out(part);
  curl_free(part);
  return out;
}

// The port is the scheme's default where the address names none, so "https://h" and
// "https://h:443" are one origin.
std::optional<Origin> url_origin(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  return Origin{url_part(handle.get(), CURLUPART_SCHEME, 0),
                url_part(handle.get(), CURLUPART_HOST, 0),
                url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

struct Sink {
  std::string body;
  size_t cap = 0;
  bool over_cap = false;
};

// Answering fewer bytes than given makes libcurl end the transfer at once.
size_t collect(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<Sink*>(target);
  const size_t bytes = size * count;
  // Checked before appending, so the stored body never passes the cap. With a cap of 1048576 and
  // 1048000 bytes held, a chunk of 1000 is refused; a body of exactly the cap is accepted. A cap
  // of 0 turns the check off.
  if (sink.cap > 0 && sink.body.size() + bytes > sink.cap) {
    sink.over_cap = true;
    return 0;
  }
  sink.body.append(data, bytes);
  return bytes;
}

zv_core::Error transport_failure(std::string text) {
  return {kTransportFailed, std::move(text)};
}

struct Step {
  zv_core::Result<Response> outcome;
  std::string location;  // the redirect's target, when the answer is one
};

using Clock = std::chrono::steady_clock;

// One request without following redirects; `budget_ms` is what is left of the call's time.
Step perform_one(const Call& call, const std::string& url, const std::string& method,
                 bool with_body, bool with_token, long budget_ms) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {transport_failure("curl_easy_init failed"), {}};
  char error_text[CURL_ERROR_SIZE] = {0};
  Sink sink;
  sink.cap = call.max_body_bytes;
  curl_slist* headers = nullptr;
  for (const std::string& header : call.headers)
    headers = curl_slist_append(headers, header.c_str());
  if (with_token && call.bearer_token)
    headers = curl_slist_append(headers, ("Authorization: Bearer " + *call.bearer_token).c_str());
  // libcurl keeps only a pointer to the list, so it must live until the last curl_easy_perform;
  // the owner frees it on every return path.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program that
  // makes calls on several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, call.https_only ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // A declared length over the cap ends the exchange before any of the body comes.
  if (call.max_body_bytes > 0)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(call.max_body_bytes));
  if (call.trusted_ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, call.trusted_ca_file->c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, budget_ms);
  if (call.connect_timeout_ms > 0)
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.connect_timeout_ms));
  // An empty proxy text keeps libcurl from reading the environment on its own.
  curl_easy_setopt(handle, CURLOPT_PROXY, call.proxy ? call.proxy->c_str() : "");
  if (method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    const std::string& sent = with_body ? call.body : std::string();
    // The size must be set before COPYPOSTFIELDS: libcurl then copies that many bytes at once, so
    // a zero byte does not cut the body short and `sent` need not outlive this block.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, sent.c_str());
  }
  CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && call.proxy) {
    // A proxy text libcurl cannot use: go direct.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    sink.body.clear();
    code = curl_easy_perform(handle);
  }
  // Tested before the general failure, because collect's refusal shows up in `code` as a plain
  // write error and would otherwise be reported as a transport failure.
  if (sink.over_cap || code == CURLE_FILESIZE_EXCEEDED)
    return {zv_core::Error{kBodyTooLarge, "answer body over the cap"}, {}};
  if (code != CURLE_OK)
    return {transport_failure(error_text[0] ? error_text : curl_easy_strerror(code)), {}};
  Step step{Response{}, {}};
  Response& response = *step.outcome;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  char* location = nullptr;
  // libcurl gives the target as an absolute address, already resolved against the current one. The
  // text belongs to the handle, so it is copied into the step before the handle goes. A 3xx answer
  // without a target counts as the final answer.
  if (response.status >= 300 && response.status < 400 &&
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    step.location = location;
  return step;
}

}  // namespace

bool token_may_follow(const std::string& from, const std::string& to) {
  const auto source = url_origin(from);
  const auto target = url_origin(to);
  return source && target && !target->host.empty() && *source == *target;
}

bool is_https_url(const std::string& url) {
  const auto origin = url_origin(url);
  return origin && origin->scheme == "https" && !origin->host.empty();
}

zv_core::Result<Response> perform(const Call& call) {
  // The static makes libcurl's global setup run once, even with several threads calling; a failed
  // setup is remembered and fails later calls too.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return transport_failure("curl_global_init failed");
  const auto deadline = Clock::now() + std::chrono::milliseconds(call.timeout_ms);
  std::string url = call.url;
  std::string method = call.method;
  bool with_body = true;
  bool with_token = true;
  for (int redirects = 0;; ++redirects) {
    // All hops share one deadline: with 90000 ms and a first hop of 20 s, the second gets about
    // 70000 ms. A timeout of 0 means no limit, and the deadline is then ignored.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (call.timeout_ms > 0 && left <= 0) return transport_failure("operation timed out");
    Step step = perform_one(call, url, method, with_body, with_token,
                            call.timeout_ms > 0 ? static_cast<long>(left) : 0L);
    if (step.location.empty()) return std::move(step.outcome);
    // Counts redirects, not requests: a limit of 5 allows six requests, and a limit of 0 makes the
    // first redirect an error.
    if (redirects >= call.max_redirects) return transport_failure("too many redirects");
    const long status = step.outcome->status;
    // Must run while `url` is still the address that redirected. Once dropped, the token stays
    // dropped, even if a later hop returns to the first origin.
    with_token = with_token && token_may_follow(url, step.location);
    // 301, 302 and 303 turn a POST into a GET without its body; 307 and 308 keep both.
    if (status != 307 && status != 308) {
      method = "GET";
      with_body = false;
    }
    url = step.location;
  }
}

}  // namespace zorvane::http
