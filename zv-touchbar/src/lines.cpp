/*
 * Converts between JSON text and the helper's values, answering bad input with an empty result or
 * a default instead of an error. Reading and writing share no state, so calls may come in any
 * order.
 */
#include "lines.hpp"

#include <algorithm>
#include <cmath>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zv_touchbar::main {

std::optional<Json> parse_command_line(std::string_view bytes) {
  if (bytes.empty() || !zv_core::text::is_valid_utf8(bytes)) return std::nullopt;
  zv_core::Result<zv_core::Json> parsed = zv_core::json::parse_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::string string_member(const Json& object, const char* key) {
  const Json* value = zv_core::js::member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A number of 5 becomes 10, and so does true, which counts as 1 before clamping; a string gives
// 70.
double read_speed(const Json* value) {
  if (value == nullptr) return kDefaultSpeed;
  double speed = kDefaultSpeed;
  if (value->is_boolean()) {
    speed = value->get<bool>() ? 1 : 0;
  } else if (value->is_number()) {
    speed = value->get<double>();
  } else {
    return kDefaultSpeed;
  }
  // NaN fails every comparison, so clamp would hand it back unchanged. Infinities need no such
  // case, as they clamp to the limits.
  if (std::isnan(speed)) return kMinSpeed;
  return std::clamp(speed, kMinSpeed, kMaxSpeed);
}

bool read_reveal(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  return value->is_number() && value->get<double>() != 0;
}

std::optional<std::string> event_line(const controller::Event& event) {
  Json object = Json::object();
  for (const controller::Entry& entry : event) {
    // A repeated key reuses its slot, so the last value wins.
    Json& slot = object[entry.key];
    if (const auto* text = std::get_if<std::string>(&entry.value)) {
      slot = *text;
    } else if (const auto* number = std::get_if<double>(&entry.value)) {
      // One such number drops the whole event, not just its entry.
      if (!std::isfinite(*number)) return std::nullopt;
      slot = zv_core::json::number_value(*number);
    } else if (const auto* truth = std::get_if<bool>(&entry.value)) {
      slot = *truth;
    } else {
      slot = nullptr;
    }
  }
  return zv_core::json::to_compact(object);
}

}  // namespace zv_touchbar::main
