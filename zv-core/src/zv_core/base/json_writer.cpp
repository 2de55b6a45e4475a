#include "zv_core/base/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "zv_core/base/js.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::json {
namespace {

constexpr double kTwo50 = 1125899906842624.0;
constexpr double kTwo53 = 9007199254740992.0;

// Comparisons first, so a NaN or an infinity never reaches the conversion.
bool is_safe_integer(double value) {
  return value > -kTwo53 && value < kTwo53 &&
         static_cast<double>(static_cast<int64_t>(value)) == value;
}

// A real of at least 1 with up to three decimals (a time with a fraction of a millisecond),
// written without the general search for the shortest digits. Below 2^50 the scaled value lies
// within 0.2 of the integer whose digits read back as the value, so rounding finds that integer
// whenever there is one; at the fewest decimals that give one it is the only text of its length
// that reads back as the value, which is what the search finds. Nothing is written, and null
// answered, for any other value.
char* few_decimals_chars(char* out, double value) {
  static constexpr std::array<double, 4> kScales = {1, 10, 100, 1000};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1)) return nullptr;
  for (size_t decimals = 1; decimals < kScales.size(); ++decimals) {
    const double scaled = magnitude * kScales[decimals];
    if (!(scaled < kTwo50)) return nullptr;
    const auto digits = static_cast<int64_t>(scaled + 0.5);
    if (static_cast<double>(digits) / kScales[decimals] != magnitude) continue;
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, digits).ptr;
    const auto whole = static_cast<size_t>(end - text) - decimals;
    if (value < 0) *out++ = '-';
    out = std::copy(text, text + whole, out);
    *out++ = '.';
    return std::copy(text + whole, end, out);
  }
  return nullptr;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Whether any of the eight bytes of `word` is outside plain ASCII or one a JSON string must
// escape (a quote, a backslash or a control character): text is passed a word at a time, as
// most of it needs nothing. Each test sets a byte's high bit where that byte matches; a borrow
// can mark a byte above a real match, never one without.
bool word_needs_care(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return ((word & kHigh) | control | zero_byte(word ^ (kOnes * '"')) |
          zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// An ASCII byte a JSON string can't hold as it is: a quote, a backslash or a control character.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Plain ASCII with nothing to escape, the common key and number-like text.
bool is_plain_ascii(std::string_view text) {
  size_t pos = 0;
  for (uint64_t word = 0; pos + sizeof word <= text.size(); pos += sizeof word) {
    std::memcpy(&word, text.data() + pos, sizeof word);
    if (word_needs_care(word)) return false;
  }
  return std::all_of(text.begin() + static_cast<ptrdiff_t>(pos), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && !needs_escape(byte);
  });
}

constexpr char kHex[] = "0123456789abcdef";

// The longest escape of one byte or one UTF-16 unit: \uXXXX.
constexpr size_t kEscapeChars = 6;

char* two_char_escape(char* out, char letter) {
  out[0] = '\\';
  out[1] = letter;
  return out + 2;
}

// The two hex digits of each byte, so an escape is two copies: most characters of a text in
// Chinese or Japanese become one.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = kHex[byte >> 4];
    pairs[2 * byte + 1] = kHex[byte & 0xF];
  }
  return pairs;
}();

char* unit_escape_chars(char* out, char32_t unit) {
  out[0] = '\\';
  out[1] = 'u';
  std::memcpy(out + 2, &kHexPairs[2 * ((unit >> 8) & 0xFF)], 2);
  std::memcpy(out + 4, &kHexPairs[2 * (unit & 0xFF)], 2);
  return out + kEscapeChars;
}

char* byte_escape_chars(char* out, unsigned char c) {
  switch (c) {
    case '"':
      return two_char_escape(out, '"');
    case '\\':
      return two_char_escape(out, '\\');
    case '\b':
      return two_char_escape(out, 'b');
    case '\f':
      return two_char_escape(out, 'f');
    case '\n':
      return two_char_escape(out, 'n');
    case '\r':
      return two_char_escape(out, 'r');
    case '\t':
      return two_char_escape(out, 't');
    default:
      return unit_escape_chars(out, c);
  }
}

void append_byte_escape(std::string& out, unsigned char c) {
  char escape[kEscapeChars];
  out.append(escape, byte_escape_chars(escape, c));
}

char* unicode_escape_chars(char* out, char32_t code_point) {
  if (code_point > 0x10FFFF) code_point = text::kReplacement;
  if (code_point < 0x10000) return unit_escape_chars(out, code_point);
  code_point -= 0x10000;
  out = unit_escape_chars(out, 0xD800 + (code_point >> 10));
  return unit_escape_chars(out, 0xDC00 + (code_point & 0x3FF));
}

// The ASCII string of `s`, or nothing at its first byte that is not UTF-8: one pass that
// validates as it escapes, since nearly every text is valid.
char* valid_ascii_string_chars(char* out, std::string_view s) {
  *out++ = '"';
  size_t pos = 0;
  while (pos < s.size()) {
    uint64_t word = 0;
    if (pos + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + pos, sizeof word);
      if (!word_needs_care(word)) {
        std::memcpy(out, &word, sizeof word);
        out += sizeof word;
        pos += sizeof word;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      size_t prefix = 0;
      if (text::valid_sequence_length(s, pos, prefix) == 0) return nullptr;
      out = unicode_escape_chars(out, text::next_code_point(s, pos));
      continue;
    }
    out = needs_escape(c) ? byte_escape_chars(out, c) : (*out = static_cast<char>(c), out + 1);
    ++pos;
  }
  *out++ = '"';
  return out;
}

// Plain text as it is, the common case; false, with nothing written, for any other.
bool append_plain(std::string& out, std::string_view raw) {
  if (!is_plain_ascii(raw)) return false;
  out.push_back('"');
  out.append(raw);
  out.push_back('"');
  return true;
}

void append_escaped(std::string& out, std::string_view raw) {
  if (append_plain(out, raw)) return;
  std::string sanitized;
  std::string_view s = raw;
  if (!text::is_valid_utf8(raw)) {
    sanitized = text::sanitize_utf8(raw);
    s = sanitized;
  }
  out.push_back('"');
  size_t run_start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.substr(run_start, i - run_start));
    run_start = i + 1;
    append_byte_escape(out, c);
  }
  out.append(s.substr(run_start));
  out.push_back('"');
}

}  // namespace

std::string serialize(const Json& value, Form form) {
  std::string out;
  out.reserve(128);
  Writer(out, form).value(value);
  return out;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_.push_back(',');
  filled_.back() = 1;
  if (form_ == Form::pretty) {
    out_.push_back('\n');
    out_.append(filled_.size() * 2, ' ');
  }
}

void Writer::begin(char bracket) {
  before_value();
  out_.push_back(bracket);
  filled_.push_back(0);
}

void Writer::end(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled && form_ == Form::pretty) {
    out_.push_back('\n');
    out_.append(filled_.size() * 2, ' ');
  }
  out_.push_back(bracket);
}

void Writer::begin_object() {
  begin('{');
}
void Writer::end_object() {
  end('}');
}
void Writer::begin_array() {
  begin('[');
}
void Writer::end_array() {
  end(']');
}

void Writer::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_.append(form_ == Form::pretty ? ": " : ":");
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_escaped(out_, text);
}

void Writer::number(double value) {
  before_value();
  write_number(out_, value);
}

void Writer::numbers(std::span<const double> values) {
  if (form_ == Form::pretty) {
    begin_array();
    for (const double value : values)
      number(value);
    end_array();
    return;
  }
  before_value();
  out_.push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.push_back(',');
    write_number(out_, values[i]);
  }
  out_.push_back(']');
}

void Writer::member_numbers(std::string_view name, std::span<const double> values) {
  constexpr size_t kKeyRoom = 64;
  constexpr size_t kMaxValues = 8;
  if (form_ == Form::pretty || name.size() > kKeyRoom || values.size() > kMaxValues ||
      !is_plain_ascii(name)) {
    key(name);
    numbers(values);
    return;
  }
  before_value();
  // Quotes, colon, brackets, and a comma before each number but the first.
  char buffer[kKeyRoom + 4 + kMaxValues * (js::kNumberChars + 1)];
  char* at = buffer;
  *at++ = '"';
  at = std::copy(name.begin(), name.end(), at);
  *at++ = '"';
  *at++ = ':';
  *at++ = '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) *at++ = ',';
    at = number_chars(at, values[i]);
  }
  *at++ = ']';
  out_.append(buffer, at);
}

void Writer::integer(int64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::scalar(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      boolean(value.get<bool>());
      return;
    case Json::value_t::number_unsigned:
      before_value();
      append_integer(out_, value.get<uint64_t>());
      return;
    case Json::value_t::number_integer:
      integer(value.get<int64_t>());
      return;
    case Json::value_t::number_float:
      number(value.get<double>());
      return;
    default:
      null();
  }
}

void Writer::value(const Json& root) {
  // Each open container with the position of its next member or element.
  struct Open {
    const Json* container;
    size_t next;
  };
  std::vector<Open> open;
  const auto enter = [&](const Json& value) {
    if (value.is_object()) {
      begin_object();
      open.push_back({&value, 0});
    } else if (value.is_array()) {
      begin_array();
      open.push_back({&value, 0});
    } else {
      scalar(value);
    }
  };
  enter(root);
  while (!open.empty()) {
    Open& top = open.back();
    const Json& container = *top.container;
    if (top.next == container.size()) {
      open.pop_back();
      container.is_object() ? end_object() : end_array();
      continue;
    }
    const size_t at = top.next++;
    if (container.is_object()) {
      const auto& member =
          *(container.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(at));
      key(member.first);
      enter(member.second);
    } else {
      enter(container.get_ref<const Json::array_t&>()[at]);
    }
  }
}

Json number_value(double value) {
  if (!std::isfinite(value)) return Json(nullptr);
  if (is_safe_integer(value)) {
    if (value >= 0) return Json(static_cast<uint64_t>(value));
    return Json(static_cast<int64_t>(value));
  }
  return Json(value);
}

Json int_value(int64_t value) {
  if (value >= 0) return Json(static_cast<uint64_t>(value));
  return Json(value);
}

void append_unicode_escape(std::string& out, char32_t code_point) {
  char escape[2 * kEscapeChars];
  out.append(escape, unicode_escape_chars(escape, code_point));
}

char* ascii_string_chars(char* out, std::string_view raw) {
  if (char* end = valid_ascii_string_chars(out, raw)) return end;
  // Each U+FFFD escape stands for at least one byte given up, so the room still holds.
  return valid_ascii_string_chars(out, text::sanitize_utf8(raw));
}

char* number_chars(char* out, double value) {
  if (is_safe_integer(value)) {
    return std::to_chars(out, out + js::kNumberChars, static_cast<int64_t>(value)).ptr;
  }
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (char* end = few_decimals_chars(out, value)) return end;
  return js::number_chars(out, value);
}

void write_number(std::string& out, double value) {
  char buffer[js::kNumberChars];
  out.append(buffer, number_chars(buffer, value));
}

}  // namespace zv_core::json
