#pragma once
// Pitch accents of Japanese readings: one to four accent numbers such as "3" or "3,0", the
// first the most common. Every card reader cleans accents with these rules, and the pages'
// twin (shared/pitch) gives the same clean text for the same input.

#include <string>
#include <string_view>

#include "zv_core/base/json.hpp"

namespace zv_core::library {

// The clean accent: 1 to 4 numbers of one or two digits joined with ",", no number twice;
// the empty text when the input is not an accent. Blanks vanish, while "，" and "、" (with
// the blanks around them) separate numbers like ",".
std::string clean_accent(std::string_view text);
// A JSON number as its JSON number text, a string as it stands; anything else (or nothing)
// is no accent. The text is then cleaned.
std::string accent_from_json(const Json* value);
// One accent number as its circled digit (0 to 10); anything else shown as "[text]".
std::string accent_circled_digit(std::string_view text);

}  // namespace zv_core::library
