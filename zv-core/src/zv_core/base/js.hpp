#pragma once
// How loosely typed JSON from files and pages is read: the pages' own conversions of text,
// numbers and truth, so that native code and page scripts agree on the same input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zv_core/base/json.hpp"

namespace zv_core::js {

// The member of an object under `key`; nothing when absent or when the value is not an object.
const Json* member(const Json& object, std::string_view key);
// The same member, for a reader that takes its value over.
Json* member(Json& object, std::string_view key);

// A string trimmed and cut to `cap` UTF-16 code units; anything else gives the empty text.
std::string string_field(const Json* value, size_t cap);
// The rule of string_field for a text already known to be a string.
std::string field_text(std::string_view text, size_t cap);
// A non-empty string as it stands (untrimmed); anything else gives nothing.
std::optional<std::string> nonempty_string(const Json* value);
std::string cut_utf16(std::string_view text, size_t cap);
std::string cut_chars(std::string_view text, size_t cap);
Json string_value(std::string_view text);

// The lenient number parser: nothing when the text is not a number.
std::optional<double> parse_number_text(std::string_view text);
// The value converted the way the pages convert to a number, whatever its finiteness;
// nothing for an absent value, an object, a longer array or a text that is not a number.
std::optional<double> to_number(const Json* value);
// The converted number, only when it is finite.
std::optional<double> is_finite_number(const Json* value);
int32_t number_to_int32(const Json* value);
// A number as the pages print it (String(n)): 0.1, 1e+21, NaN, Infinity.
std::string number_text(double value);
void append_number_text(std::string& out, double value);
// The same text written at `out`, which has room for kNumberChars bytes; answers its end.
inline constexpr size_t kNumberChars = 32;
char* number_chars(char* out, double value);

// A value converted to text as the pages' String(value) does.
std::string json_value_text(const Json& value);

using Entry = std::pair<const std::string*, const Json*>;
// An object's entries in the pages' property order: array-index keys first in numeric order,
// then the other keys in insertion order.
std::vector<Entry> ordered_entries(const Json& object);
// The number of a key that the pages treat as an array index (ordered first), else nothing.
std::optional<uint64_t> array_index_of(std::string_view key);

bool is_truthy(const Json& value);
// Same kind and equal; the integer 1 and the real 1.0 differ; object key order does not matter.
bool json_equal(const Json& a, const Json& b);
bool field_differs(const Json& map, std::string_view key, const Json& value);

// Wall-clock milliseconds since the epoch; 0 before it.
int64_t now_ms();

}  // namespace zv_core::js
