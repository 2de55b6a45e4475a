#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/store.hpp"

// JSON text as the pages' parser reads it: a lone surrogate escape is a character (it reaches
// native text as U+FFFD) and a number too large for a real is infinity. Both make the library's
// own parser fail, so the text is mended first. Nesting is bounded, so a file of opening
// brackets cannot take gigabytes; values are walked with explicit stacks wherever they nest.

namespace zv_core::store {
namespace {

// Deep enough for any nesting a real file needs; a file of nothing but opening brackets stops
// here at about 80 MB instead of taking gigabytes.
constexpr size_t kMaxDepth = 1'000'000;
constexpr char kTooDeep[] = "嵌套超过 1000000 层";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<unsigned> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (is_digit(c)) {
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

// The text with every lone surrogate escape and every out-of-range number replaced; the
// replaced numbers are remembered by their position among all numbers, with their sign. The
// text is copied only from the first replacement on, so a file needing none is never copied.
class Mended {
 public:
  explicit Mended(std::string_view original) : original_(original) {}
  // Everything before `from` is kept as it is; the bytes up to `to` are replaced.
  void replace(size_t from, size_t to, std::string_view with) {
    if (!changed_) text_.reserve(original_.size());
    changed_ = true;
    text_.append(original_.substr(kept_until_, from - kept_until_));
    text_.append(with);
    kept_until_ = to;
  }
  void note_infinite(size_t number, bool negative) { infinite_.emplace(number, negative); }
  std::string_view text() {
    if (!changed_) return original_;
    text_.append(original_.substr(kept_until_));
    kept_until_ = original_.size();
    return text_;
  }
  const std::unordered_map<size_t, bool>& infinite() const { return infinite_; }

 private:
  std::string_view original_;
  std::string text_;
  size_t kept_until_ = 0;
  bool changed_ = false;
  std::unordered_map<size_t, bool> infinite_;
};

// A string starting at `at` (its opening quote); returns the position after its closing quote.
size_t mend_string(std::string_view text, size_t at, Mended& mended) {
  size_t pos = at + 1;
  for (;;) {
    pos = text.find_first_of("\\\"", pos);
    if (pos == std::string_view::npos) return text.size();
    if (text[pos] == '"') return pos + 1;
    if (pos + 1 >= text.size()) return text.size();
    const std::optional<unsigned> unit = text[pos + 1] == 'u' ? hex4(text, pos + 2) : std::nullopt;
    if (!unit) {
      pos += 2;
      continue;
    }
    const bool paired = is_high(*unit) && text.substr(pos + 6, 2) == "\\u" &&
                        is_low(hex4(text, pos + 8).value_or(0));
    if (paired) {
      pos += 12;
    } else {
      if (is_high(*unit) || is_low(*unit)) mended.replace(pos, pos + 6, "\\ufffd");
      pos += 6;
    }
  }
}

int64_t saturating_digits(std::string_view digits) {
  int64_t value = 0;
  for (const char c : digits) {
    if (value > 1'000'000'000) return value;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Only called for a literal that does not fit a real: large when its leading digit stands at a
// positive power of ten, else it is a tiny number the parser reads as zero.
bool is_overflow(std::string_view literal) {
  size_t pos = literal.starts_with('-') ? 1 : 0;
  const size_t int_start = pos;
  while (pos < literal.size() && is_digit(literal[pos]))
    ++pos;
  const std::string_view int_part = literal.substr(int_start, pos - int_start);
  size_t leading_zeros = 0;
  if (pos < literal.size() && literal[pos] == '.') {
    ++pos;
    while (pos < literal.size() && literal[pos] == '0') {
      ++leading_zeros;
      ++pos;
    }
    while (pos < literal.size() && is_digit(literal[pos]))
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
  const int64_t lead = int_part != "0" ? exponent + static_cast<int64_t>(int_part.size()) - 1
                                       : exponent - static_cast<int64_t>(leading_zeros) - 1;
  return lead > 0;
}

size_t number_end(std::string_view text, size_t at) {
  size_t pos = at;
  if (pos < text.size() && text[pos] == '-') ++pos;
  while (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.' || text[pos] == 'e' ||
                               text[pos] == 'E' || text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  return pos;
}

// Only a literal with an exponent or hundreds of digits can leave the range of a real, so the
// common number is passed over without converting it.
bool out_of_range(std::string_view literal) {
  if (literal.size() < 300 && literal.find_first_of("eE") == std::string_view::npos) return false;
  double value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  return result.ec == std::errc::result_out_of_range && is_overflow(literal);
}

void mend(Mended& mended, std::string_view text) {
  size_t numbers = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      pos = mend_string(text, pos, mended);
    } else if (c == '-' || is_digit(c)) {
      const size_t end = number_end(text, pos);
      if (out_of_range(text.substr(pos, end - pos))) {
        mended.note_infinite(numbers, c == '-');
        mended.replace(pos, end, "0");
      }
      ++numbers;
      pos = end;
    } else {
      ++pos;
    }
  }
}

// The library's tree builder, with the nesting bound and the infinite numbers put back.
class Builder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
  Builder(Json& root, const std::unordered_map<size_t, bool>& infinite)
      : dom_(root, false), infinite_(infinite) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) {
    return infinite() ? put_infinite() : dom_.number_integer(value);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return infinite() ? put_infinite() : dom_.number_unsigned(value);
  }
  bool number_float(Json::number_float_t value, const std::string& text) {
    return infinite() ? put_infinite() : dom_.number_float(value, text);
  }
  bool string(std::string& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(size_t size) { return enter() && dom_.start_object(size); }
  bool key(std::string& value) { return dom_.key(value); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = kTooDeep;
    return false;
  }
  bool infinite() {
    if (infinite_.empty()) return false;
    const auto found = infinite_.find(numbers_++);
    negative_ = found != infinite_.end() && found->second;
    return found != infinite_.end();
  }
  bool put_infinite() {
    const double value = std::numeric_limits<double>::infinity();
    return dom_.number_float(negative_ ? -value : value, {});
  }

  Dom dom_;
  const std::unordered_map<size_t, bool>& infinite_;
  size_t depth_ = 0;
  size_t numbers_ = 0;
  bool negative_ = false;
  std::string error_;
};

}  // namespace

ParseResult parse_json(std::string_view text) {
  Mended mended(text);
  mend(mended, text);
  const std::string_view mended_text = mended.text();
  Json root;
  Builder builder(root, mended.infinite());
  if (!Json::sax_parse(mended_text, &builder)) return {std::nullopt, builder.error()};
  return {std::move(root), {}};
}

}  // namespace zv_core::store
