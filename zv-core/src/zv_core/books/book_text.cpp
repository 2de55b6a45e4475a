// The visible text of marked book text: plain and spoken forms, ruby groups, and the widths and
// lengths the band and the page measure by.

#include "zv_core/books/book_text.hpp"

#include <cctype>
#include <string>

#include "zv_core/books/marked_text.hpp"

namespace zv_core::book_text {

using marked::find_mark;
using marked::mark_kind;
using marked::visible_width;
using text::next_code_point;

namespace {

// Calls `visit` with each stretch of the visible text in order, so measures of a long paragraph
// need no copy of it.
template <class Visit>
void for_each_visible(std::string_view marked, Visit visit) {
  size_t at = 0;
  while (at < marked.size()) {
    const size_t mark = find_mark(marked, at);
    if (mark == std::string_view::npos) break;
    visit(marked.substr(at, mark - at));
    at = mark + 3;
    // A well-formed group: base without marks, separator, reading without marks, close.
    if (mark_kind(marked, mark) != kRubyOpen) continue;
    const size_t sep = find_mark(marked, at);
    if (sep == std::string_view::npos || mark_kind(marked, sep) != kRubySep) continue;
    const size_t close = find_mark(marked, sep + 3);
    if (close == std::string_view::npos || mark_kind(marked, close) != kRubyClose) continue;
    visit(marked.substr(at, sep - at));
    at = close + 3;
  }
  if (at < marked.size()) visit(marked.substr(at));
}

}  // namespace

std::string plain_text(std::string_view marked) {
  std::string out;
  out.reserve(marked.size());
  for_each_visible(marked, [&](std::string_view stretch) { out.append(stretch); });
  return out;
}

std::string spoken_text(std::string_view marked) {
  std::string out;
  size_t at = 0;
  bool in_base = false;
  bool in_reading = false;
  while (at < marked.size()) {
    const size_t start = at;
    const char32_t c = next_code_point(marked, at);
    if (c == kRubyOpen) {
      in_base = true;
      in_reading = false;
    } else if (c == kRubySep) {
      in_base = false;
      in_reading = true;
    } else if (c == kRubyClose) {
      in_base = false;
      in_reading = false;
    } else if (!in_base || in_reading) {
      out.append(marked.substr(start, at - start));
    }
  }
  return out;
}

bool joins_without_space(std::string_view lang) {
  for (const std::string_view prefix : {"zh", "ja"}) {
    if (lang == prefix) return true;
    if (lang.size() > 2 && lang.starts_with(prefix)) {
      const unsigned char next = static_cast<unsigned char>(lang[2]);
      if (!std::isalnum(next) && next != '_') return true;
    }
  }
  return false;
}

std::string ruby(std::string_view base, std::string_view reading) {
  if (base.empty() || reading.empty()) return std::string(base);
  std::string out;
  text::append_utf8(out, kRubyOpen);
  out += base;
  text::append_utf8(out, kRubySep);
  out += reading;
  text::append_utf8(out, kRubyClose);
  return out;
}

bool is_wide_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

double char_width(char32_t c) {
  return is_wide_char(c) || c > 0xFFFF ? 1 : 0.5;
}

namespace marked {

double visible_width(std::string_view visible) {
  double width = 0;
  size_t at = 0;
  while (at < visible.size())
    width += char_width(next_code_point(visible, at));
  return width;
}

}  // namespace marked

double text_width(std::string_view marked) {
  double width = 0;
  for_each_visible(marked, [&](std::string_view stretch) { width += visible_width(stretch); });
  return width;
}

size_t visible_length_past_ascii(std::string_view marked) {
  size_t length = 0;
  for_each_visible(marked,
                   [&](std::string_view stretch) { length += text::utf16_length(stretch); });
  return length;
}

bool is_wide(std::string_view text) {
  // One byte is a narrow character, or a stray byte shown as the narrow U+FFFD: prose asks this
  // of every character.
  if (text.size() == 1) return false;
  if (text::utf16_length(text) > 1) return true;
  size_t at = 0;
  while (at < text.size())
    if (is_wide_char(next_code_point(text, at))) return true;
  return false;
}

}  // namespace zv_core::book_text
