#pragma once
// Marked book text read in place: where the ruby marks lie and which each is, the code points
// either side of a position, and the width of a text without marks. Shared by the book text's
// three files (markup to paragraphs, visible text and width, sentences and segments); not part
// of the book text's interface.

#include <cstddef>
#include <string_view>

#include "zv_core/base/text.hpp"
#include "zv_core/books/book_text.hpp"

namespace zv_core::book_text::marked {

using text::next_code_point;

inline constexpr std::string_view kMarks[] = {"\xEE\x80\x80", "\xEE\x80\x81", "\xEE\x80\x82"};

// The byte position of the next ruby mark from `from`, or npos.
inline size_t find_mark(std::string_view text, size_t from) {
  for (size_t at = text.find("\xEE\x80", from); at != std::string_view::npos;
       at = text.find("\xEE\x80", at + 1)) {
    if (at + 2 < text.size()) {
      const auto last = static_cast<unsigned char>(text[at + 2]);
      if (last >= 0x80 && last <= 0x82) return at;
    }
  }
  return std::string_view::npos;
}

inline char32_t mark_kind(std::string_view text, size_t at) {
  return kRubyOpen + (static_cast<unsigned char>(text[at + 2]) - 0x80);
}

// The code point that ends just before byte `end`, or 0 at the start.
inline char32_t code_point_before(std::string_view text, size_t end) {
  if (end == 0) return 0;
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return next_code_point(text, start);
}

inline char32_t code_point_at(std::string_view text, size_t at) {
  return at < text.size() ? next_code_point(text, at) : 0;
}

// The width of visible text (no marks in it): the sum of its characters' widths.
double visible_width(std::string_view visible);

}  // namespace zv_core::book_text::marked
