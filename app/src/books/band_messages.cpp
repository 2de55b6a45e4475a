/*
 * Turns the band page's JSON messages into typed values, so that the handlers further on meet
 * checked shapes only. decode_band_message looks at the first argument, requires a whole session
 * whatever the name, and then picks the shape by name. Session and seq go through whole_member,
 * which borrows parse_held_seqs, so one set of number rules covers single numbers and lists alike.
 */
#include "books/band_messages.hpp"

#include <cmath>

#include "zv_core/base/js.hpp"

namespace zorvane::overlay {

namespace {

using zv_core::Json;

// Wraps the value in a one-element list for parse_held_seqs; a success holds exactly one number,
// so front() is there to take.
std::optional<uint64_t> whole_member(const Json& message, const char* key) {
  const Json* value = zv_core::js::member(message, key);
  if (value == nullptr) return std::nullopt;
  const auto one = parse_held_seqs(Json::array({*value}));
  return one ? std::optional<uint64_t>(one->front()) : std::nullopt;
}

std::optional<BandMessage> decode_hold(const Json& message) {
  const Json* held = zv_core::js::member(message, "held");
  // Without held exactly true the pointer has left: an empty BandHold is a valid message, unlike
  // the nothing returned for a malformed hold.
  if (held == nullptr || !held->is_boolean() || !held->get<bool>()) return BandHold{};
  const Json* band = zv_core::js::member(message, "band");
  const Json* top = band ? zv_core::js::member(*band, "top") : nullptr;
  const Json* bottom = band ? zv_core::js::member(*band, "bottom") : nullptr;
  const Json* seqs_value = zv_core::js::member(message, "seqs");
  if (!top || !bottom || !top->is_number() || !bottom->is_number() || !seqs_value)
    return std::nullopt;
  auto seqs = parse_held_seqs(*seqs_value);
  if (!seqs) return std::nullopt;
  return BandHold{BookHold{std::move(*seqs), top->get<double>(), bottom->get<double>()}};
}

}  // namespace

std::optional<BandMessage> decode_band_message(const std::string& name,
                                               const std::vector<Json>& args) {
  if (args.empty() || !args[0].is_object()) return std::nullopt;
  const Json& message = args[0];
  const auto session = whole_member(message, "session");
  if (!session) return std::nullopt;
  if (name == "book-next") return BandNext{*session};
  if (name == "book-hold") return decode_hold(message);
  const auto seq = whole_member(message, "seq");
  if (!seq) return std::nullopt;
  if (name == "book-shown") return BandShown{*session, *seq};
  if (name == "book-done") return BandDone{*session, *seq};
  return std::nullopt;
}

std::optional<std::vector<uint64_t>> parse_held_seqs(const Json& value) {
  if (!value.is_array() || value.size() > 64) return std::nullopt;
  std::vector<uint64_t> seqs;
  for (const Json& element : value) {
    if (element.is_number_unsigned()) {
      seqs.push_back(element.get<uint64_t>());
    } else if (element.is_number_integer() && element.get<int64_t>() >= 0) {
      seqs.push_back(static_cast<uint64_t>(element.get<int64_t>()));
    } else if (element.is_number_float() &&
               std::trunc(element.get<double>()) == element.get<double>() &&
               element.get<double>() >= 0 && element.get<double>() < 9.2e18) {
      // The bound above keeps the cast in range; 3.0 becomes 3, while 3.5, -1.0 and NaN end in the
      // refusal.
      seqs.push_back(static_cast<uint64_t>(element.get<double>()));
    } else {
      return std::nullopt;
    }
  }
  return seqs;
}

}  // namespace zorvane::overlay
