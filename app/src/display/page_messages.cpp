/*
 * Turns the JSON arguments that the pages send into typed message values. One decoder serves the
 * overlay pages and one the card page; each picks the variant by the message's name and checks the
 * arguments that this variant needs. The small readers hand back an empty result when a member is
 * missing or has the wrong type, and the decoders pass that on instead of filling in a default.
 * Nothing is kept between calls.
 */
#include "display/page_messages.hpp"

#include <cmath>

#include "zv_core/base/js.hpp"

namespace zorvane::overlay {

namespace {

// Borrows the string inside the arguments instead of copying it, so the pointer lasts only as long
// as they do; null when there is no first argument or it is not a string.
const std::string* text_argument(const std::vector<Json>& args) {
  return !args.empty() && args[0].is_string() ? args[0].get_ptr<const std::string*>() : nullptr;
}

bool is_card_part(const std::string& part) {
  return part == "word" || part == "back" || part == "example";
}

std::optional<CardPartShown> decode_part(const std::vector<Json>& args) {
  if (args.empty() || !args[0].is_object()) return std::nullopt;
  const Json& report = args[0];
  const auto id = report.find("id");
  const auto part = report.find("part");
  if (id == report.end() || part == report.end() || !id->is_string() || !part->is_string())
    return std::nullopt;
  const std::string& part_name = part->get_ref<const std::string&>();
  if (!is_card_part(part_name)) return std::nullopt;
  return CardPartShown{id->get<std::string>(), part_name};
}

std::optional<double> number_member(const Json& object, const char* key) {
  const Json* value = zv_core::js::member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// All four edges must be numbers; one missing edge discards the anchor, and with it the hover
// start.
std::optional<HoverAnchor> read_anchor(const Json& payload) {
  const Json* anchor = zv_core::js::member(payload, "anchor");
  if (anchor == nullptr) return std::nullopt;
  const auto left = number_member(*anchor, "left");
  const auto top = number_member(*anchor, "top");
  const auto right = number_member(*anchor, "right");
  const auto bottom = number_member(*anchor, "bottom");
  if (!left || !top || !right || !bottom) return std::nullopt;
  return HoverAnchor{*left, *top, *right, *bottom};
}

bool asks_familiar(const Json& argument) {
  const Json* action = zv_core::js::member(argument, "action");
  return action != nullptr && action->is_string() && action->get<std::string>() == "familiar";
}

}  // namespace

std::optional<OverlayMessage> decode_overlay_message(const std::string& name,
                                                     const std::vector<Json>& args) {
  // Read once for all names. "ready" and "hover-end" decode without it, while a "shown", "gone" or
  // "speak" without a string id falls through to the empty result at the end.
  const std::string* id = text_argument(args);
  if (name == "ready") return OverlayReady{};
  if (name == "shown" && id) return CardShown{*id};
  if (name == "gone" && id) return CardGone{*id};
  if (name == "part") {
    if (auto part = decode_part(args)) return std::move(*part);
    return std::nullopt;
  }
  if (name == "speak" && id) return CardSpeakAsked{*id};
  if (name == "hover-start" && !args.empty()) {
    if (auto start = decode_hover_start(args[0])) return std::move(*start);
    return std::nullopt;
  }
  if (name == "hover-end") return HoverEnd{};
  return std::nullopt;
}

std::optional<HoverStart> decode_hover_start(const Json& payload) {
  const Json* card = zv_core::js::member(payload, "card");
  const Json* id = card != nullptr ? zv_core::js::member(*card, "id") : nullptr;
  const std::optional<HoverAnchor> anchor = read_anchor(payload);
  const std::optional<double> x = number_member(payload, "x");
  // A non-null id implies a non-null card, which is what makes the dereference of the card below
  // valid.
  if (id == nullptr || !id->is_string() || !anchor || !x) return std::nullopt;
  return HoverStart{id->get<std::string>(), *card, *anchor, *x};
}

std::optional<CardMessage> decode_card_message(const std::string& name,
                                               const std::vector<Json>& args) {
  // Has to come before the token check, since this message carries no token.
  if (name == "ready") return CardReady{};
  if (args.empty()) return std::nullopt;
  const Json& argument = args.front();
  const std::optional<uint64_t> token = read_token(argument);
  if (!token) return std::nullopt;
  if (name == "size") {
    // A missing width or height does not drop the message here: the lookup's result goes to the
    // size calculation as it is.
    return CardSized{*token, card_window_size(zv_core::js::member(argument, "width"),
                                              zv_core::js::member(argument, "height"))};
  }
  if (name == "mark" && asks_familiar(argument)) return CardMarkedFamiliar{*token};
  if (name == "speak") return CardSpeakPressed{*token};
  return std::nullopt;
}

std::optional<uint64_t> read_token(const Json& argument) {
  const Json* token = zv_core::js::member(argument, "token");
  if (token == nullptr) return std::nullopt;
  // Comes before the signed test because the JSON library counts unsigned numbers as integers too;
  // a value above the signed 64-bit maximum would not survive the signed read.
  if (token->is_number_unsigned()) return token->get<uint64_t>();
  if (token->is_number_integer()) {
    const int64_t value = token->get<int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<uint64_t>(value);
  }
  // 3.0 gives 3, while 3.5 and -1.0 give nothing. NaN fails the first comparison, and 2^64 is
  // refused because casting it to 64 bits is undefined.
  if (token->is_number_float()) {
    const double value = token->get<double>();
    // Tokens count up from 1, so a real token is far inside the exact range of a double.
    if (!(value >= 0) || value >= 0x1p64 || std::trunc(value) != value) return std::nullopt;
    return static_cast<uint64_t>(value);
  }
  return std::nullopt;
}

}  // namespace zorvane::overlay
