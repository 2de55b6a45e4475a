#pragma once
// EPUB books to chapters of ruby-marked paragraphs: the container, the package's manifest and
// spine, the table of contents (navigation document, else NCX) for chapter titles and cuts, and
// the book's title, author and language.

#include <string>
#include <string_view>
#include <vector>

#include "zv_core/books/book_text.hpp"
#include "zv_core/formats/part_source.hpp"

namespace zv_core::epub {

struct ParsedBook {
  std::string title;
  std::string author;
  std::string language;
  std::vector<book_text::BookChapter> chapters;
};

Result<ParsedBook> read_epub(formats::PartSource& source);

// The text itself when it has at most n characters, else its first n-1 and "…".
std::string shorten(std::string_view text, size_t n);

}  // namespace zv_core::epub
