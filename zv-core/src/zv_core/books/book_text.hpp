#pragma once
// Book text: XHTML chapters to ruby-marked paragraphs, the visible text and width of such
// paragraphs, and their cut into the reading band's segments (sentences, merged or split to fit
// a width), with the per-thread dictionary word segmenter the cuts use.

#include <unicode/brkiter.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zv_core/books/paragraphs.hpp"

namespace zv_core::book_text {

// A reading over a base is written open, base, separator, reading, close.
inline constexpr char32_t kRubyOpen = 0xE000;
inline constexpr char32_t kRubySep = 0xE001;
inline constexpr char32_t kRubyClose = 0xE002;

// The blocks of one document: its paragraphs (ruby-marked) packed in order, which of them are
// headings, the anchors among them, and the paragraphs' length in UTF-16 code units.
struct HtmlBlocks {
  struct Anchor {
    size_t before = 0;  // the number of paragraphs ahead of it
    std::string id;
  };
  Paragraphs paragraphs;
  std::vector<uint32_t> heads;  // ascending
  std::vector<Anchor> anchors;  // in order
  uint64_t utf16_units = 0;
};

// One chapter of a book: its title, ruby-marked paragraphs and the indexes of its headings.
struct BookChapter {
  std::string title;
  Paragraphs paras;
  std::vector<uint32_t> heads;
};

// The document is taken over: its markup is cut in place.
HtmlBlocks html_to_blocks(std::string document, const std::unordered_set<std::string>& anchors);
std::string plain_text(std::string_view marked);
// The text as it is read aloud: each ruby group as its reading; stray marks dropped.
std::string spoken_text(std::string_view marked);
// visible_length of a text that holds a byte past ASCII.
size_t visible_length_past_ascii(std::string_view marked);
// The visible text's length in UTF-16 code units, without copying a paragraph that has no marks.
// A mark, like any character past ASCII, takes several bytes, so ASCII text (most paragraphs of
// an English book) is as long as its bytes; inline, as a book of millions of short paragraphs
// asks this of each when it opens.
inline size_t visible_length(std::string_view marked) {
  for (const char c : marked)
    if (static_cast<unsigned char>(c) >= 0x80) return visible_length_past_ascii(marked);
  return marked.size();
}
std::string ruby(std::string_view base, std::string_view reading);

// Chinese and Japanese text runs words together, so its pieces join without a space.
bool joins_without_space(std::string_view lang);

// Han, kana, Hangul, CJK punctuation and full-width forms.
bool is_wide_char(char32_t c);
double char_width(char32_t c);
double text_width(std::string_view marked);
// Longer than one UTF-16 code unit, or holding a wide character.
bool is_wide(std::string_view text);

// The smallest piece a cut may not split: one character or one whole ruby group.
struct TextUnit {
  std::string_view t;  // marked text
  std::string_view p;  // visible text
  double w = 0;
};
std::vector<TextUnit> to_units(std::string_view marked);

// The sentences of a paragraph; the language decides which quotation marks close. One that runs
// on for a thousand characters and more comes in pieces of about that length.
std::vector<std::string> split_sentences(std::string_view paragraph, std::string_view lang);
// Every band segment of one paragraph for a chunk setting and a language.
std::vector<std::string> segment_text(std::string_view paragraph, double chunk,
                                      std::string_view lang);

// One paragraph's segments, cut on demand in order: a paragraph of millions of characters costs
// memory for the stretch being read and a little per stretch already passed, never a copy of the
// paragraph. Going back re-cuts from the nearest stretch start. Core thread only.
class ParagraphSegments {
 public:
  // `owner` keeps the paragraph's text alive.
  ParagraphSegments(std::shared_ptr<const void> owner, std::string_view paragraph, double chunk,
                    std::string_view lang);
  ~ParagraphSegments();
  ParagraphSegments(const ParagraphSegments&) = delete;
  ParagraphSegments& operator=(const ParagraphSegments&) = delete;

  // The segment at `index`, or none past the last.
  std::optional<std::string> at(size_t index);
  // Cuts through to the end once to count.
  size_t size();
  bool empty() { return !at(0); }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

using Chapters = std::shared_ptr<const std::vector<BookChapter>>;
using SegmentList = std::shared_ptr<ParagraphSegments>;
// Segments of paragraphs already cut, keyed "chapter:paragraph:chunk".
struct SegmentCache {
  std::unordered_map<std::string, SegmentList> entries;
};
SegmentList segment_paragraph(SegmentCache& cache, const Chapters& chapters, std::string_view lang,
                              double chunk, int64_t chapter, int64_t paragraph);

// The calling thread's word segmenter, built on its first use there.
icu::BreakIterator& word_segmenter();
// Word boundaries of a text as byte offsets, from 0 to its length.
std::vector<size_t> word_boundaries(std::string_view text);

}  // namespace zv_core::book_text
