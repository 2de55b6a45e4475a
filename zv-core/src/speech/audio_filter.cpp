/*
 * Turns a loosely typed value into short one-line text: falsy values become empty, others are
 * converted, their white space is folded, and the result is cut by characters.
 */
#include "speech/audio_filter.hpp"

#include "base/js.hpp"
#include "base/text.hpp"
#include "import/parse_import.hpp"

namespace zv_core::audio_filter {

namespace {

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t code_point = text::next_code_point(text, pos);
    if (text::is_space(code_point)) {
      // A blank is owed only after some text and written only before the next character, so both
      // ends come out trimmed.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text, start, pos - start);
  }
  return out;
}

}  // namespace

std::string value_text(const Json* value) {
  if (value == nullptr || !js::is_truthy(*value)) return {};
  return parse_import::json_value_text(*value);
}

std::string clip_value_text(const Json* value, size_t n) {
  std::string text = collapse_white_space(value_text(value));
  if (text::char_count(text) <= n) return text;
  // The ellipsis takes the last place: n = 3 turns "abcd" into "ab…". The test for 0 keeps n - 1
  // from wrapping.
  std::string clipped(text::cut_chars(text, n == 0 ? 0 : n - 1));
  clipped.append("…");
  return clipped;
}

}  // namespace zv_core::audio_filter
