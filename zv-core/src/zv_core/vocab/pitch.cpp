/*
 * Turns loosely written accent text or a JSON number into one canonical comma-separated list, and
 * renders a single number as a circled digit. Cleaning runs in stages: separators are unified, the
 * text is split at commas, and each piece is parsed. One bad piece empties the whole result.
 */
#include "zv_core/vocab/pitch.hpp"
#include "zv_core/base/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::library {
namespace {

constexpr char32_t kFullWidthComma = 0xFF0C;
constexpr char32_t kIdeographicComma = 0x3001;
constexpr size_t kMaxAccents = 4;

bool is_separator_mark(char32_t c) {
  return c == kFullWidthComma || c == kIdeographicComma;
}

// Blank runs vanish; a run holding a Chinese or Japanese comma becomes one ",".
std::string merge_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  bool run_separates = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = text::next_code_point(text, pos);
    if (text::is_space(c) || is_separator_mark(c)) {
      in_run = true;
      run_separates = run_separates || is_separator_mark(c);
      continue;
    }
    // A run is written only once it ends, so "3 、 0" gives "3,0" while "1 2" closes up to "12". An
    // ASCII comma is copied as ordinary text, so "3、,0" becomes "3,,0" and is later refused for
    // its empty piece.
    if (in_run && run_separates) out.push_back(',');
    in_run = false;
    run_separates = false;
    out.append(text.substr(start, pos - start));
  }
  if (in_run && run_separates) out.push_back(',');
  return out;
}

// One piece between commas: one or two ASCII digits.
std::optional<int> accent_number(std::string_view piece) {
  if (piece.empty() || piece.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : piece) {
    if (!ascii::is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Gives at least one piece: empty text yields a single empty one, which the number parser refuses.
// The views point into the text passed in.
std::vector<std::string_view> split_at_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    pieces.push_back(
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

}  // namespace

std::string clean_accent(std::string_view raw) {
  const std::string merged = merge_separators(raw);
  const auto pieces = split_at_commas(merged);
  // Pieces are counted before duplicates go, so "1,1,1,1,1" is refused rather than cut to "1".
  if (pieces.size() > kMaxAccents) return {};
  std::vector<int> numbers;
  for (const auto piece : pieces) {
    const auto number = accent_number(piece);
    if (!number) return {};
    // Compares values, not spellings: "03,3" becomes "3".
    if (std::find(numbers.begin(), numbers.end(), *number) == numbers.end()) {
      numbers.push_back(*number);
    }
  }
  std::string clean;
  for (const int number : numbers) {
    if (!clean.empty()) clean.push_back(',');
    clean.append(std::to_string(number));
  }
  return clean;
}

std::string accent_from_json(const Json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return clean_accent(value->get_ref<const std::string&>());
  if (value->is_number()) {
    const double number = value->get<double>();
    // Fractions and negatives fail in the cleaning, as "." and "-" are not digits.
    return clean_accent(json::to_compact(json::number_value(number)));
  }
  return {};
}

std::string accent_circled_digit(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts no leading plus, so one is taken off first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  uint64_t number = 0;
  const auto* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  // The whole text must be consumed, so "3a" fails, as does a number too large for 64 bits.
  const bool parsed =
      !digits.empty() && ascii::is_digit(digits.front()) && error == std::errc{} && stop == end;
  if (!parsed || number > 10) return "[" + std::string(text) + "]";
  std::string circled;
  // Circled 1 to 10 are consecutive from U+2460, so 10 gives U+2469; circled zero lies apart at
  // U+24EA.
  text::append_utf8(circled, number == 0 ? char32_t{0x24EA} : char32_t(0x2460 + number - 1));
  return circled;
}

}  // namespace zv_core::library
