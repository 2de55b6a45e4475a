#pragma once
// The JSON codec's writing half: the two written forms, produced straight into a buffer, and the
// number and string rules the pages' JSON.stringify follows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/json.hpp"

namespace zv_core::json {

enum class Form { compact, pretty };

// JSON text in one of the written forms, produced straight into a buffer as the caller walks
// its own data. Open containers are kept on an explicit stack, so no depth of a value recurses.
class Writer {
 public:
  Writer(std::string& out, Form form) : out_(out), form_(form) {}
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  // By the number rule: whole reals below 2^53 as integers, non-finite reals as null.
  void number(double value);
  // An array of reals by the same rule, written in one go (the six numbers of a progress record).
  void numbers(std::span<const double> values);
  // `key` and then `numbers`, with the same bytes, made in one piece: the member written for each
  // of a hundred thousand progress records.
  void member_numbers(std::string_view name, std::span<const double> values);
  void integer(int64_t value);
  void boolean(bool value);
  void null();
  // A whole JSON value, walked with an explicit stack.
  void value(const Json& value);

 private:
  void before_value();
  void begin(char bracket);
  void end(char bracket);
  void scalar(const Json& value);

  std::string& out_;
  Form form_;
  // One entry per open container: whether it holds a member or element yet (bytes, not the
  // packed bits of vector<bool>, which cost a shift and a mask on every value).
  std::vector<char> filled_;
  bool after_key_ = false;
};

std::string serialize(const Json& value, Form form);
inline std::string to_compact(const Json& value) {
  return serialize(value, Form::compact);
}

// Whole reals below 2^53 become integers, non-finite reals null, the rest stay reals.
Json number_value(double value);
// A whole number as a JSON integer of the kind its sign gives.
Json int_value(int64_t value);
// A real by the number rule of number_value, as text.
void write_number(std::string& out, double value);
// The same written at `out`, which has room for js::kNumberChars bytes; answers the end.
char* number_chars(char* out, double value);
// One character as JSON's \u escape: a surrogate pair beyond the BMP, U+FFFD past Unicode.
void append_unicode_escape(std::string& out, char32_t code_point);

// Room for the ASCII JSON string of a text of `bytes` bytes: each byte may become a six-character
// escape, and the quotes.
constexpr size_t ascii_string_room(size_t bytes) {
  return 6 * bytes + 2;
}
// A JSON string of ASCII alone, every other character as a \u escape, invalid UTF-8 as U+FFFD,
// written at `out`, which has ascii_string_room of the text; answers the end. WebKit keeps such
// a text an 8-bit string, which its JSON parser reads fastest.
char* ascii_string_chars(char* out, std::string_view text);

}  // namespace zv_core::json
