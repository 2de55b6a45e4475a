/*
 * Builds the JSON body of a chat request and sorts a finished exchange into a reply or an error,
 * with one wording of the error for the user and another for the log. read_answer looks at the
 * status first and the body second, and itself produces only the Gateway and BadReply errors. Both
 * of its paths read the body through parse_object, so text that is no JSON object is handled
 * without an exception to the caller. The proxy rule stands apart and gets its settings through a
 * passed function.
 */
#include "zv_core/lookup/gateway_rules.hpp"

#include <cmath>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::ai_gateway {

namespace {

constexpr int kMaxTokens = 4000;

uint64_t usage_count(const Json& answer, std::string_view key) {
  const Json* usage = js::member(answer, "usage");
  const Json* value = usage ? js::member(*usage, key) : nullptr;
  if (value == nullptr || !value->is_number()) return 0;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and one
  // above the int64_t range would not survive the branch below.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) {
    const int64_t number = value->get<int64_t>();
    return number < 0 ? 0 : static_cast<uint64_t>(number);
  }
  const double number = value->get<double>();
  // A double counts only when it is whole: 12.0 gives 12, 12.5 gives 0. The bound lies just under
  // 2^64 (about 1.845e19), since casting a larger double to uint64_t is undefined.
  if (!std::isfinite(number) || number < 0 || std::floor(number) != number || number >= 1.8e19)
    return 0;
  return static_cast<uint64_t>(number);
}

std::string text_or_empty(const Json& object, std::string_view key) {
  const Json* value = js::member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<Json> parse_object(std::string_view body) {
  // Cleaning the bytes first keeps a stray invalid sequence from making the whole body unreadable.
  Result<Json> parsed = json::parse_json(text::sanitize_utf8(body));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

Gateway gateway_error(long status, std::string_view body) {
  Gateway error;
  error.status = static_cast<uint16_t>(status);
  // This code stays when the body is no JSON, has no error object or gives an empty code, so
  // error_message has a code to show.
  error.code = "http_error";
  const auto answer = parse_object(body);
  const Json* details = answer ? js::member(*answer, "error") : nullptr;
  if (details && details->is_object()) {
    const std::string code = text_or_empty(*details, "code");
    if (!code.empty()) error.code = code;
    error.message = text_or_empty(*details, "message");
  }
  return error;
}

std::string quote_text(std::string_view text) {
  // Writing the text as a JSON string adds the quotes and escapes quotes and line breaks inside
  // it, so an error stays on one log line.
  return json::to_compact(Json(std::string(text)));
}

}  // namespace

GatewayConfig make_config(std::string_view base_url, std::string_view token) {
  return {std::string(base_url), std::string(text::trim(token)), std::nullopt};
}

std::string request_body(std::string_view system_prompt, std::string_view user_message) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::string(user_message);
  Json body = Json::object();
  body["messages"] = Json::array({message});
  body["system"] = std::string(system_prompt);
  body["max_tokens"] = kMaxTokens;
  body["effort"] = "low";
  body["stream"] = false;
  return json::to_compact(body);
}

ChatResult read_answer(long status, std::string_view body) {
  // The status outranks the body: a 500 whose body holds a "text" is still an error.
  if (status >= 400) return GatewayError{gateway_error(status, body)};
  const auto answer = parse_object(body);
  const Json* text = answer ? js::member(*answer, "text") : nullptr;
  // A missing, non-string or empty text all count as a bad reply, so a GatewayReply from here has
  // some text.
  if (!text || !text->is_string() || text->get_ref<const std::string&>().empty())
    return GatewayError{BadReply{}};
  GatewayReply reply;
  reply.text = text->get<std::string>();
  reply.provider = text_or_empty(*answer, "provider");
  reply.model = text_or_empty(*answer, "model");
  // Without a number the cost stays unset, which keeps "unknown" apart from a cost of 0.
  if (const Json* cost = js::member(*answer, "cost_usd"); cost && cost->is_number())
    reply.cost_usd = cost->get<double>();
  // Input is the sum of fresh, cache-read and cache-written tokens: 100, 2000 and 300 give 2400. A
  // missing count adds 0.
  reply.input_tokens = usage_count(*answer, "input_tokens") +
                       usage_count(*answer, "cache_read_tokens") +
                       usage_count(*answer, "cache_write_tokens");
  reply.output_tokens = usage_count(*answer, "output_tokens");
  return reply;
}

std::string error_message(const GatewayError& error) {
  if (std::holds_alternative<NoKey>(error)) return "这个版本没有带 AI 解释。";
  if (std::holds_alternative<Network>(error)) return "连不上网络：AI 解释要联网。";
  if (std::holds_alternative<BadReply>(error)) return "AI 这次的回答没法用，再试一次吧。";
  // The other three kinds have returned above, so std::get finds a Gateway. A new kind in
  // GatewayError needs its own branch before this line, or std::get throws.
  const std::string& code = std::get<Gateway>(error).code;
  if (code == "budget_exceeded") return "今天的 AI 解释额度用完了，明天再来。";
  if (code == "rate_limited") return "查得太快了，等一会儿再试。";
  if (code == "upstream_unavailable") return "AI 这会儿没回话，过一会儿再试。";
  if (code == "missing_key" || code == "invalid_key") return "AI 解释暂时停用了。";
  return "AI 解释出错了（" + code + "）。";
}

std::string debug_error(const GatewayError& error) {
  if (std::holds_alternative<NoKey>(error)) return "NoKey";
  if (std::holds_alternative<BadReply>(error)) return "BadReply";
  if (const auto* network = std::get_if<Network>(&error))
    return "Network(" + quote_text(network->text) + ")";
  const Gateway& gateway = std::get<Gateway>(error);
  return "Gateway { status: " + std::to_string(gateway.status) +
         ", code: " + quote_text(gateway.code) + ", message: " + quote_text(gateway.message) + " }";
}

std::optional<std::string> proxy_from_environment(EnvReader read_env) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    auto value = read_env(name);
    // A value of only white space is passed over like an unset one, so a blank https_proxy lets
    // HTTPS_PROXY decide.
    if (value && !text::trim(*value).empty()) return std::string(text::trim(*value));
  }
  return std::nullopt;
}

}  // namespace zv_core::ai_gateway
