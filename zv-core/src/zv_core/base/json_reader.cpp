/*
 * Reads JSON text front to back with one cursor, either piece by piece for a caller that knows the
 * shape or as a whole value. peek names the next value from its first character without consuming
 * it; the begin, next and scalar calls then move the cursor. Open containers are kept on the open_
 * stack instead of in recursion, so value and skip walk nested input in a loop around advance. The
 * first failure is kept and the cursor jumps to the end of the text, so later calls find nothing
 * and a caller can check once, through finish.
 */
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/ascii.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "zv_core/base/simd.hpp"

#if defined(ZV_SIMD_SSE2)
#include <emmintrin.h>
#endif

#include "zv_core/base/text.hpp"

namespace zv_core::json {
namespace {

// fail compares with this text to leave the byte position out of the message.
constexpr char kTooDeep[] = "嵌套超过 1000 层";

// One byte per open container: the low bit tells an object from an array, and kFilled is added
// once a first member was announced, so that the next one needs a comma.
constexpr uint8_t kArray = 0;
constexpr uint8_t kObject = 1;
constexpr uint8_t kFilled = 2;

// Exactly four hex digits of either case from `at` on; nothing when the text ends sooner or
// another character stands among them.
std::optional<unsigned> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (ascii::is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool is_high(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Stops growing past 1,000,000,000, so the result is at most 10,000,000,009 and an exponent of any
// length cannot overflow 64 bits.
int64_t saturating_digits(std::string_view digits) {
  int64_t value = 0;
  for (const char c : digits) {
    if (value > 1'000'000'000) return value;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Only asked of a literal that does not fit a real: large when its leading digit stands at a
// positive power of ten, else it is a tiny number that reads as zero.
bool is_overflow(std::string_view literal) {
  size_t pos = literal.starts_with('-') ? 1 : 0;
  const size_t int_start = pos;
  while (pos < literal.size() && ascii::is_digit(literal[pos]))
    ++pos;
  const std::string_view int_part = literal.substr(int_start, pos - int_start);
  size_t leading_zeros = 0;
  if (pos < literal.size() && literal[pos] == '.') {
    ++pos;
    while (pos < literal.size() && literal[pos] == '0') {
      ++leading_zeros;
      ++pos;
    }
    while (pos < literal.size() && ascii::is_digit(literal[pos]))
      ++pos;
  }
  int64_t exponent = 0;
  if (pos < literal.size() && (literal[pos] == 'e' || literal[pos] == 'E')) {
    ++pos;
    bool negative = false;
    if (pos < literal.size() && (literal[pos] == '+' || literal[pos] == '-')) {
      negative = literal[pos] == '-';
      ++pos;
    }
    exponent = saturating_digits(literal.substr(pos));
    if (negative) exponent = -exponent;
  }
  // The power of ten at which the leading digit stands: 12e400 gives 400 + 2 - 1 = 401, and
  // 0.001e-400 gives -400 - 2 - 1 = -403.
  const int64_t lead = int_part != "0" ? exponent + static_cast<int64_t>(int_part.size()) - 1
                                       : exponent - static_cast<int64_t>(leading_zeros) - 1;
  return lead > 0;
}

double real_of(std::string_view literal) {
  double value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // Out of range covers both too large and too small and leaves no usable value, so the digits
  // decide: -1e400 reads as minus infinity, -1e-400 as -0.0.
  if (result.ec != std::errc::result_out_of_range) return value;
  const double magnitude = is_overflow(literal) ? std::numeric_limits<double>::infinity() : 0.0;
  return literal.starts_with('-') ? -magnitude : magnitude;
}

// Nothing when the literal does not fit Integer; number_value then falls back to a real.
template <class Integer>
std::optional<Integer> integer_of(std::string_view literal) {
  Integer value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (result.ec != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

// Bit i of each mask stands for bytes[i]: quotes marks the quote, others marks backslashes and
// bytes below 0x20. It reads kWindow bytes, so that many must be readable from `bytes`.
JsonReader::WindowMasks JsonReader::window_masks(const char* bytes) {
  WindowMasks masks;
#if defined(ZV_SIMD_SSE2)
  const auto mask = [](__m128i flags) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(flags)));
  };
#pragma GCC unroll 4
  for (size_t at = 0; at < kWindow; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    // Below the space as unsigned bytes: where the larger of the byte and 0x1F is 0x1F.
    const __m128i controls =
        _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    masks.quotes |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << at;
    masks.others |= mask(_mm_or_si128(controls, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))) << at;
  }
#else
  for (size_t i = 0; i < kWindow; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    masks.quotes |= static_cast<uint64_t>(c == '"') << i;
    masks.others |= static_cast<uint64_t>(c < 0x20 || c == '\\') << i;
  }
#endif
  return masks;
}

// A leading UTF-8 byte order mark is skipped but still counted in reported positions.
JsonReader::JsonReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// Failures after the first are its consequences and are ignored. The position must go into the
// message before pos_ moves to the end.
void JsonReader::fail(std::string_view what) {
  if (failed_) return;
  failed_ = true;
  error_ = std::string(what);
  if (what != kTooDeep) error_ += "（第 " + std::to_string(pos_) + " 字节）";
  pos_ = text_.size();
}

void JsonReader::skip_space() {
  pos_ = after_space(pos_);
}

bool JsonReader::at(char c) {
  skip_space();
  return pos_ < text_.size() && text_[pos_] == c;
}

JsonReader::Kind JsonReader::peek() {
  skip_space();
  if (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '{') return Kind::object;
    if (c == '[') return Kind::array;
    if (c == '"') return Kind::string;
    if (c == '-' || ascii::is_digit(c)) return Kind::number;
    if (c == 't' || c == 'f') return Kind::boolean;
    if (c == 'n') return Kind::null;
  }
  fail(pos_ < text_.size() ? "JSON 里这里不该有这个字符" : "JSON 没写完");
  return Kind::none;
}

// When peek has already failed, its message stands, since the second fail is ignored. A new level
// is pushed without kFilled, so its first member is read without a comma.
void JsonReader::open(bool object) {
  if (peek() != (object ? Kind::object : Kind::array)) {
    fail(object ? "这里应是对象" : "这里应是数组");
    return;
  }
  if (open_.size() >= kMaxNesting) {
    fail(kTooDeep);
    return;
  }
  ++pos_;
  open_.push_back(object ? kObject : kArray);
}

void JsonReader::begin_object() {
  open(true);
}

void JsonReader::begin_array() {
  open(false);
}

// Ahead of a member or element: true when one follows, false after consuming the closing bracket.
bool JsonReader::before_member(char close) {
  if (failed_ || open_.empty()) return false;
  if (at(close)) {
    ++pos_;
    open_.pop_back();
    return false;
  }
  // A comma promises another member: in [1,] it is consumed here, and the bracket after it is
  // rejected when the element is read.
  if (open_.back() & kFilled) {
    if (!at(',')) {
      fail("JSON 里这里应是逗号或括号");
      return false;
    }
    ++pos_;
  }
  open_.back() |= kFilled;
  return true;
}

// `key` views the source text, or the scratch buffer when it held escapes, so use or copy it
// before reading the member's value.
bool JsonReader::next_key(std::string_view& key) {
  if (!before_member('}')) return false;
  if (!at('"')) {
    fail("JSON 里这里应是键名");
    return false;
  }
  key = string();
  if (!at(':')) {
    fail("JSON 里键名后应是冒号");
    return false;
  }
  ++pos_;
  return !failed_;
}

bool JsonReader::next_element() {
  return before_member(']');
}

// Moves to the next member, closing finished containers on the way but none that were open below
// `base`. In [[1],2] with base 0, after the 1 the inner array closes and the outer one announces
// the 2. False means that the value begun at `base` is complete or that reading failed.
bool JsonReader::advance(size_t base, std::string_view& key) {
  while (open_.size() > base && !failed_) {
    const bool more = (open_.back() & kObject) ? next_key(key) : next_element();
    if (more) return true;
  }
  return false;
}

// Text without escapes is answered as a view into the source, with no copy. Otherwise the view is
// into scratch_ and lasts only until that buffer is reused.
std::string_view JsonReader::string() {
  if (peek() != Kind::string) {
    fail("这里应是文字");
    return {};
  }
  const size_t start = ++pos_;
  size_t pos = start;
  while (pos < text_.size() && !kStringStops[static_cast<unsigned char>(text_[pos])])
    ++pos;
  if (pos < text_.size() && text_[pos] == '"') {
    pos_ = pos + 1;
    return text_.substr(start, pos - start);
  }
  return string_with_escapes(start, pos);
}

// The rest of a string from its first escape or stop on, unescaped into the scratch buffer.
std::string_view JsonReader::string_with_escapes(size_t start, size_t stop) {
  scratch_.assign(text_.substr(start, stop - start));
  size_t pos = stop;
  for (;;) {
    const size_t run = pos;
    while (pos < text_.size() && !kStringStops[static_cast<unsigned char>(text_[pos])])
      ++pos;
    scratch_.append(text_.substr(run, pos - run));
    if (pos >= text_.size()) {
      pos_ = pos;
      fail("文字没有结束的引号");
      return {};
    }
    if (text_[pos] == '"') {
      pos_ = pos + 1;
      return scratch_;
    }
    // A stop that is neither the quote nor a backslash may not stand in a string. A failed escape
    // leaves `pos` at its backslash, so the message points there.
    if (text_[pos] != '\\' || !escape(pos)) {
      pos_ = pos;
      fail("文字里有不合法的字符或转义");
      return {};
    }
  }
}

// One escape at `pos` appended to the scratch buffer; `pos` moves past it.
bool JsonReader::escape(size_t& pos) {
  if (pos + 1 >= text_.size()) return false;
  const char c = text_[pos + 1];
  static constexpr std::string_view kSimple = "\"\\/bfnrt";
  static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
  // The two tables run in parallel: 'n' is at index 5 in kSimple, and the line feed is at index 5
  // in kMeaning.
  if (const size_t simple = kSimple.find(c); simple != std::string_view::npos) {
    scratch_.push_back(kMeaning[simple]);
    pos += 2;
    return true;
  }
  if (c != 'u') return false;
  const std::optional<unsigned> unit = hex4(text_, pos + 2);
  if (!unit) return false;
  pos += 6;
  char32_t code_point = *unit;
  if (is_high(*unit) && text_.substr(pos, 2) == "\\u") {
    if (const std::optional<unsigned> low = hex4(text_, pos + 2); low && is_low(*low)) {
      code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
      pos += 6;
    }
  }
  // A half without its partner has no valid UTF-8 form and becomes the replacement character.
  if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = 0xFFFD;
  text::append_utf8(scratch_, code_point);
  return true;
}

// Checks the grammar and finds the end of the number without converting it. A fraction or an
// exponent clears `integral`, so number_value makes 1e2 a real.
JsonReader::NumberText JsonReader::number_text() {
  if (peek() != Kind::number) {
    fail("这里应是数");
    return {};
  }
  const size_t start = pos_;
  size_t pos = start;
  const auto digits = [&] {
    const size_t first = pos;
    while (pos < text_.size() && ascii::is_digit(text_[pos]))
      ++pos;
    return pos > first;
  };
  if (text_[pos] == '-') ++pos;
  // A leading zero stands alone; "01" ends the number after the zero.
  bool valid = true;
  if (pos < text_.size() && text_[pos] == '0') {
    ++pos;
  } else {
    valid = digits();
  }
  bool integral = true;
  if (valid && pos < text_.size() && text_[pos] == '.') {
    ++pos;
    integral = false;
    valid = digits();
  }
  if (valid && pos < text_.size() && (text_[pos] == 'e' || text_[pos] == 'E')) {
    ++pos;
    integral = false;
    if (pos < text_.size() && (text_[pos] == '+' || text_[pos] == '-')) ++pos;
    valid = digits();
  }
  // Set before failing, so that the message points at the place where a digit was missing.
  pos_ = pos;
  if (!valid) {
    fail("数的写法不对");
    return {};
  }
  return {text_.substr(start, pos - start), integral};
}

double JsonReader::number() {
  const NumberText number = number_text();
  return failed_ ? 0.0 : real_of(number.text);
}

// Integers as the library's own parser types them: unsigned without a sign, signed with one,
// and a real once they no longer fit 64 bits.
Json JsonReader::number_value() {
  const NumberText number = number_text();
  if (failed_) return {};
  // 18446744073709551615 still fits the unsigned type; 18446744073709551616 and
  // -9223372036854775809 become reals.
  if (number.integral) {
    if (number.text.starts_with('-')) {
      if (const auto value = integer_of<int64_t>(number.text)) return Json(*value);
    } else if (const auto value = integer_of<uint64_t>(number.text)) {
      return Json(*value);
    }
  }
  return Json(real_of(number.text));
}

// False also stands for a failed read. peek has seen only the first letter, so the whole word is
// compared here.
bool JsonReader::boolean() {
  if (peek() != Kind::boolean) return false;
  if (text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (text_.substr(pos_, 5) == "false") {
    pos_ += 5;
  } else {
    fail("JSON 里这里不该有这个字符");
  }
  return false;
}

void JsonReader::null() {
  if (peek() != Kind::null) return;
  if (text_.substr(pos_, 4) == "null") {
    pos_ += 4;
  } else {
    fail("JSON 里这里不该有这个字符");
  }
}

// Builds the tree without recursion: each round puts a scalar or an empty container into *slot,
// then advance finds the next member and slot moves to its place. Counting from `base` lets it
// read one value inside containers the caller has opened. A failure drops the partial tree and
// gives null.
Json JsonReader::value() {
  const size_t base = open_.size();
  // The containers being filled; each stays in place while its own members are added.
  std::vector<Json*> filling;
  Json root;
  Json* slot = &root;
  for (;;) {
    switch (peek()) {
      case Kind::object:
        begin_object();
        *slot = Json::object();
        filling.push_back(slot);
        break;
      case Kind::array:
        begin_array();
        *slot = Json::array();
        filling.push_back(slot);
        break;
      case Kind::string: {
        const std::string_view text = string();
        // A text unescaped into the scratch buffer is handed over, so a long one is held once.
        *slot = text.data() == scratch_.data() ? Json(std::exchange(scratch_, {}))
                                               : Json(std::string(text));
        break;
      }
      case Kind::number:
        *slot = number_value();
        break;
      case Kind::boolean:
        *slot = Json(boolean());
        break;
      case Kind::null:
        null();
        *slot = Json(nullptr);
        break;
      case Kind::none:
        return {};
    }
    std::string_view key;
    if (!advance(base, key)) {
      if (failed_) return {};
      return root;
    }
    // Pointers to closed containers must go before the innermost open one grows, because growth
    // may move its elements. In [[1],2] the pointer to the inner array is dropped before the 2
    // gets its slot.
    filling.resize(open_.size() - base);
    Json& container = *filling.back();
    // A repeated key finds the existing member, whose value is then replaced: {"a":1,"b":2,"a":3}
    // ends as a = 3, b = 2, in that order. The key is copied here because the next string may
    // reuse scratch_.
    slot = container.is_object() ? &container.get_ref<Json::object_t&>()[std::string(key)]
                                 : &container.get_ref<Json::array_t&>().emplace_back();
  }
}

// Walks one value as value does, with the same syntax checks but without building a tree. Strings
// with escapes still pass through scratch_, so a key viewed there may not outlive the call.
void JsonReader::skip() {
  const size_t base = open_.size();
  std::string_view key;
  do {
    switch (peek()) {
      case Kind::object:
        begin_object();
        break;
      case Kind::array:
        begin_array();
        break;
      case Kind::string:
        string();
        break;
      case Kind::number:
        number_text();
        break;
      case Kind::boolean:
        boolean();
        break;
      case Kind::null:
        null();
        break;
      case Kind::none:
        return;
    }
  } while (advance(base, key));
}

// Only white space may follow the value. An earlier failure also answers false and keeps its own
// message.
bool JsonReader::finish() {
  skip_space();
  if (!failed_ && pos_ < text_.size()) fail("JSON 值后面还有多余的内容");
  return !failed_;
}

}  // namespace zv_core::json
