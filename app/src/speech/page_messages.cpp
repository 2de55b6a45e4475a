/*
 * Turns a speech page message, a name with JSON arguments, into a typed value or into nothing.
 * decode_speech_message chooses the shape by name and leaves "done" to decode_done; both put
 * tokens through the same check.
 */
#include "speech/page_messages.hpp"

#include <cmath>

namespace zorvane::speech {

namespace {

using zv_core::Json;

// A whole, non-negative JSON number, as a token.
std::optional<uint64_t> token_of(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Read as a double, so 7.0 gives token 7, while 7.5, -1 and the string "7" give nothing.
  const double number = value.get<double>();
  if (!std::isfinite(number) || number < 0 || std::floor(number) != number) return std::nullopt;
  return static_cast<uint64_t>(number);
}

bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    const double number = value.get<double>();
    return number != 0 && !std::isnan(number);
  }
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  // Arrays and objects count as true even when empty, as in JavaScript; null ends up false.
  return value.is_array() || value.is_object();
}

std::optional<SpeechPageMessage> decode_done(const std::vector<Json>& args) {
  if (args.empty() || !args[0].is_object()) return std::nullopt;
  const Json& answer = args[0];
  const auto token = answer.contains("token") ? token_of(answer["token"]) : std::nullopt;
  if (!token) return std::nullopt;
  // A missing `spoke` reads as false, whereas a missing token has already dropped the message.
  return SpeechFinished{*token, answer.contains("spoke") && truthy(answer["spoke"])};
}

}  // namespace

std::optional<SpeechPageMessage> decode_speech_message(const std::string& name,
                                                       const std::vector<Json>& args) {
  if (name == "ready") return SpeechPageReady{};
  if (name == "started") {
    const auto token = args.empty() ? std::nullopt : token_of(args[0]);
    if (!token) return std::nullopt;
    return SpeechStarted{*token};
  }
  if (name == "done") return decode_done(args);
  return std::nullopt;
}

}  // namespace zorvane::speech
