/*
 * Converts, compares and orders JSON values in the manner of JavaScript. Number parsing trims the
 * text, takes a radix, infinity or decimal path, and checks the decimal grammar itself before
 * std::from_chars supplies the value; to_number, is_finite_number and number_to_int32 build on it
 * in that order. Number text is produced in one place, number_chars. Comparing and joining nested
 * values use explicit stacks instead of recursion. The functions share no mutable state, and the
 * pointers they return lead into the caller's JSON.
 */
#include "zv_core/base/js.hpp"
#include "zv_core/base/ascii.hpp"

#include <double-conversion/double-to-string.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "zv_core/base/text.hpp"

namespace zv_core::js {
namespace {

// Returns 0 when there is no radix prefix. A sign in front hides the prefix, so "-0x10" gives 0
// here and is later refused for its letter x.
int radix_of_prefix(std::string_view text) {
  if (text.size() < 2 || text[0] != '0') return 0;
  switch (text[1]) {
    case 'x':
    case 'X':
      return 16;
    case 'b':
    case 'B':
      return 2;
    case 'o':
    case 'O':
      return 8;
    default:
      return 0;
  }
}

std::optional<double> parse_radix_integer(std::string_view digits, int radix) {
  if (digits.empty()) return std::nullopt;
  if (digits.size() == 1 && (digits[0] == '+' || digits[0] == '-')) return std::nullopt;
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int d = ascii::hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    const auto base = static_cast<uint64_t>(radix);
    // The overflow test is rearranged so that it runs before value * base + d can wrap. With radix
    // 16 and d = 15, a value above 2^60 - 1 stops here.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<uint64_t>(d);
  }
  return static_cast<double>(value);
}

// A decimal literal checked against the grammar: sign, digits with an optional point (one digit
// at least), optional exponent with digits.
struct DecimalLiteral {
  bool valid = false;
  bool negative = false;
  std::string_view unsigned_text;
  // Power of ten of the first non-zero digit, exponent included: tells an overflow (>= 0) from an
  // underflow when the literal is out of range of a real.
  int64_t order = 0;
};

// Walks the text once; every early return leaves `valid` false. "." lacks a digit and "1e" lacks
// exponent digits, so both are refused, while "5." and ".5" pass.
DecimalLiteral read_decimal_literal(std::string_view text) {
  DecimalLiteral literal;
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    literal.negative = text[pos] == '-';
    ++pos;
  }
  literal.unsigned_text = text.substr(pos);
  int64_t digits = 0;
  int64_t integer_digits = 0;
  int64_t first_nonzero = -1;
  bool after_point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (ascii::is_digit(c)) {
      if (c != '0' && first_nonzero < 0) first_nonzero = digits;
      ++digits;
      if (!after_point) ++integer_digits;
    } else if (c == '.' && !after_point) {
      after_point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return literal;
  int64_t exponent = 0;
  if (pos < text.size()) {
    if (text[pos] != 'e' && text[pos] != 'E') return literal;
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    if (pos == text.size()) return literal;
    for (; pos < text.size(); ++pos) {
      if (!ascii::is_digit(text[pos])) return literal;
      // Digits past this bound are still checked but no longer added, so a very long exponent
      // cannot overflow the integer.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  literal.valid = true;
  // "1234e5" gives 4 - 1 - 0 + 5 = 8, and "0.05" gives 1 - 1 - 2 + 0 = -2. A literal of zeros
  // alone has no such digit and takes -1, the side that reads as zero.
  literal.order = first_nonzero < 0 ? -1 : integer_digits - 1 - first_nonzero + exponent;
  return literal;
}

std::optional<double> parse_decimal(std::string_view text) {
  const DecimalLiteral literal = read_decimal_literal(text);
  if (!literal.valid) return std::nullopt;
  // from_chars accepts no leading "+", so the sign is left out here and applied at the end, which
  // also turns "-0" into negative zero.
  const std::string_view digits = literal.unsigned_text;
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports too large and too small with the same error, so the order decides:
    // "1e400" becomes infinity and "1e-400" becomes 0.
    value = literal.order >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return literal.negative ? -value : value;
}

// The integer's 64 bits as an unsigned number. A stored -1 yields 2^64 - 1, so comparing payloads
// needs a sign test beside it.
uint64_t integer_payload(const Json& value) {
  return value.is_number_unsigned() ? value.get<uint64_t>()
                                    : static_cast<uint64_t>(value.get<int64_t>());
}

bool is_negative_integer(const Json& value) {
  return value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
}

}  // namespace

// Null stands for both a missing key and a value that is not an object, so callers can look up
// without checking the type first.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

Json* member(Json& object, std::string_view key) {
  // The object came in as non-const, so the cast only gives back the access the caller already
  // had.
  return const_cast<Json*>(member(std::as_const(object), key));
}

// Does not convert: a number or any other non-string value gives the empty text, just as a missing
// one does.
std::string string_field(const Json* value, size_t cap) {
  if (value == nullptr || !value->is_string()) return {};
  return field_text(value->get_ref<const std::string&>(), cap);
}

std::string field_text(std::string_view text, size_t cap) {
  // Trimming comes before the cut so that leading white space does not use up the cap.
  return std::string(text::cut_utf16(text::trim(text), cap));
}

std::optional<std::string> nonempty_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

std::string cut_utf16(std::string_view text, size_t cap) {
  return std::string(text::cut_utf16(text, cap));
}

std::string cut_chars(std::string_view text, size_t cap) {
  return std::string(text::cut_chars(text, cap));
}

Json string_value(std::string_view text) {
  return Json(std::string(text));
}

std::optional<double> parse_number_text(std::string_view raw) {
  const std::string_view trimmed = text::trim(raw);
  // Blank text counts as zero, not as a failure.
  if (trimmed.empty()) return 0.0;
  // This has to come before the letter check below, which would refuse the x of "0x1F" and the hex
  // digits after it.
  if (const int radix = radix_of_prefix(trimmed); radix != 0) {
    return parse_radix_integer(trimmed.substr(2), radix);
  }
  if (trimmed == "Infinity" || trimmed == "+Infinity") {
    return std::numeric_limits<double>::infinity();
  }
  if (trimmed == "-Infinity") return -std::numeric_limits<double>::infinity();
  // An exponent mark is the one letter a decimal may hold, so "nan", "inf" and "12px" give
  // nothing.
  for (char c : trimmed) {
    if (ascii::is_letter(c) && c != 'e' && c != 'E') return std::nullopt;
  }
  return parse_decimal(trimmed);
}

// A null pointer, meaning no value at all, gives nothing, whereas a JSON null converts to 0.
std::optional<double> to_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // A list of one element converts as that element, however deeply the lists nest.
  while (value->is_array() && value->size() == 1)
    value = &value->front();
  switch (value->type()) {
    case Json::value_t::null:
      return 0.0;
    case Json::value_t::boolean:
      return value->get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_unsigned:
      return static_cast<double>(value->get<uint64_t>());
    case Json::value_t::number_integer:
      return static_cast<double>(value->get<int64_t>());
    case Json::value_t::number_float:
      return value->get<double>();
    case Json::value_t::string:
      return parse_number_text(value->get_ref<const std::string&>());
    case Json::value_t::array:
      // An empty list converts like empty text; a list of two or more elements has no number.
      if (value->empty()) return 0.0;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Returns the converted number itself, not a yes or no: the string "12" gives 12, while NaN,
// infinity and values without a number give nothing.
std::optional<double> is_finite_number(const Json* value) {
  const auto number = to_number(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

int32_t number_to_int32(const Json* value) {
  const auto number = is_finite_number(value);
  if (!number) return 0;
  constexpr double kTwo32 = 4294967296.0;
  // Drops the fraction, then wraps modulo 2^32. fmod keeps the sign, so -1 stays -1 and becomes
  // 4294967295 after the addition, which the casts turn back into -1; 4294967301 becomes 5.
  double wrapped = std::fmod(std::trunc(*number), kTwo32);
  if (wrapped < 0) wrapped += kTwo32;
  return static_cast<int32_t>(static_cast<uint32_t>(wrapped));
}

std::string number_text(double value) {
  std::string text;
  append_number_text(text, value);
  return text;
}

void append_number_text(std::string& out, double value) {
  char buffer[kNumberChars];
  out.append(buffer, number_chars(buffer, value));
}

// Writes the shortest digits that read back as the same double and returns the position just past
// them. `out` must have room for kNumberChars characters.
char* number_chars(char* out, double value) {
  double_conversion::StringBuilder builder(out, static_cast<int>(kNumberChars));
  double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToShortest(value, &builder);
  // The length is taken first because Finalize writes a terminating zero and ends the builder,
  // whose position cannot be read afterwards.
  const int length = builder.position();
  builder.Finalize();
  return out + length;
}

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return integer_payload(value) != 0;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // NaN is unequal to 0 and so needs its own test; negative zero equals 0 and is falsy
      // already.
      return d != 0 && !std::isnan(d);
    }
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      // Arrays and objects are truthy even when empty.
      return true;
  }
}

namespace {

using JsonPairs = std::vector<std::pair<const Json*, const Json*>>;

// Compares two values without their members, which are left in `pending`; nested values are
// compared from that explicit stack, so deep nesting cannot exhaust the call stack.
bool shallow_equal(const Json& a, const Json& b, JsonPairs& pending) {
  // The same integer may be stored signed or unsigned, so the storage types are not compared. The
  // sign test keeps -1 apart from 2^64 - 1, whose 64 bits are identical. An integer and a float
  // such as 1 and 1.0 fall through and differ by type.
  if (a.is_number_integer() && b.is_number_integer()) {
    return is_negative_integer(a) == is_negative_integer(b) &&
           integer_payload(a) == integer_payload(b);
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        pending.emplace_back(&a[i], &b[i]);
      return true;
    }
    case Json::value_t::object: {
      // With equal sizes, finding each key of `a` in `b` proves the key sets equal, so member
      // order does not matter.
      if (a.size() != b.size()) return false;
      for (const auto& [key, member] : a.items()) {
        const auto found = b.find(key);
        if (found == b.end()) return false;
        pending.emplace_back(&member, &*found);
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  JsonPairs pending{{&a, &b}};
  while (!pending.empty()) {
    // The pair is copied before the pop, since it would otherwise refer to a removed element while
    // shallow_equal adds new ones.
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (!shallow_equal(*x, *y, pending)) return false;
  }
  return true;
}

bool field_differs(const Json& map, std::string_view key, const Json& value) {
  const auto found = map.find(std::string(key));
  // A missing key counts as a difference even when `value` is null.
  return found == map.end() || !json_equal(*found, value);
}

// Milliseconds since 1970 by the wall clock, which can be set back between two calls, so later
// results are not sure to be larger. A clock set before 1970 gives 0.
int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

// An array index is "0" or one to ten digits without a leading zero, below 2^32 - 1.
std::optional<uint64_t> array_index_of(std::string_view key) {
  if (key.empty() || key.size() > 10) return std::nullopt;
  // Only the plain spelling of a number counts, so "7" is an index and "07" is a name; no two
  // different keys share an index.
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value >= 4294967295ULL) return std::nullopt;
  return value;
}

namespace {

// Expects anything but an array: json_value_text handles those itself, and one passed here would
// read "null".
std::string scalar_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_unsigned:
      return number_text(static_cast<double>(value.get<uint64_t>()));
    case Json::value_t::number_integer:
      return number_text(static_cast<double>(value.get<int64_t>()));
    case Json::value_t::number_float:
      return number_text(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::object:
      return "[object Object]";
    default:
      return "null";
  }
}

}  // namespace

// A nested array's text stands inline in its parent's, so one output and an explicit stack of
// positions suffice however deep the arrays go.
std::string json_value_text(const Json& value) {
  if (!value.is_array()) return scalar_value_text(value);
  std::string joined;
  std::vector<std::pair<const Json*, size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto& [array, next] = stack.back();
    // Each stack item is an array and its next element. For [1,[2,null],3] the inner array is
    // finished and popped before the outer one goes on, giving "1,2,,3".
    if (next == array->size()) {
      stack.pop_back();
      continue;
    }
    if (next > 0) joined.push_back(',');
    // `next` must advance before the push below: emplace_back may move the stack's storage, after
    // which `array` and `next` no longer refer to anything valid.
    const Json& element = (*array)[next++];
    if (element.is_array()) {
      stack.emplace_back(&element, 0);
    } else if (!element.is_null()) {
      joined.append(scalar_value_text(element));
    }
  }
  return joined;
}

// The result points at the object's own keys and values, so the object must outlive it unchanged.
// Keys met as "b", "10", "2", "a" come back as "2", "10", "b", "a".
std::vector<Entry> ordered_entries(const Json& object) {
  std::vector<std::pair<uint64_t, Entry>> indexed;
  std::vector<Entry> named;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Entry entry{&key, &it.value()};
    if (const auto index = array_index_of(key)) {
      indexed.emplace_back(*index, entry);
    } else {
      named.push_back(entry);
    }
  }
  // Sorts by number, since sorting the key texts would put "10" before "2".
  std::sort(indexed.begin(), indexed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> ordered;
  ordered.reserve(indexed.size() + named.size());
  for (const auto& [index, entry] : indexed)
    ordered.push_back(entry);
  ordered.insert(ordered.end(), named.begin(), named.end());
  return ordered;
}

}  // namespace zv_core::js
