#pragma once
// The two line formats of the helper: reading command lines and the fields of "show", and
// writing event lines.

#include <optional>
#include <string>
#include <string_view>

#include "controller.hpp"
#include "zv_core/base/json.hpp"

namespace zv_touchbar::main {

using zv_core::Json;

inline constexpr double kDefaultSpeed = 70;
inline constexpr double kMinSpeed = 10;
inline constexpr double kMaxSpeed = 600;

// The object a line holds; none for an empty line, bad JSON or any other value.
std::optional<Json> parse_command_line(std::string_view bytes);
// A string member as it is; an empty text when missing or not a string.
std::string string_member(const Json& object, const char* key);
// Points per second: a number (a truth value counts as 1 or 0) clamped to 10..600, else 70.
double read_speed(const Json* value);
// A truth value, or a number that is not zero; false otherwise.
bool read_reveal(const Json* value);
// The event as one compact JSON object without the line feed; none when a number in it is not
// finite, which no JSON writer can write.
std::optional<std::string> event_line(const controller::Event& event);

}  // namespace zv_touchbar::main
