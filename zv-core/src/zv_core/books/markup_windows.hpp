// Markup classed 64 bytes at a time, for the passes that read every byte of a book: each mask has
// bit i for the byte i on. Where the processor compares 32 bytes at once (AVX2) a window takes
// two looks; elsewhere four of 16 bytes (SSE2), or one byte at a time (other processors, and a
// build of the portable forms, which the tests run). Comparing 64 bytes at once (AVX-512BW) read
// no book measurably faster than 32 or 16; 32 reads a book of short paragraphs 5 to 10 % faster
// than 16, which keeps its reading well within three times the inflating of its text.

#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zv_core::book_text {

constexpr size_t kWindow = 64;

// How many bytes one compare looks at: 16 (or one) or 32. Decided once from the processor, and
// given to each call, so that the widths can be told apart on the same bytes.
enum class WindowWidth : uint8_t { narrow, wide };
// The widest this build holds; the processor may lack it.
WindowWidth widest_built_width();
// The widest this build holds and the processor has.
WindowWidth window_width();

// Where bytes of text are spaces, ASCII white space (the spaces among it), and bytes a plain
// paragraph cannot hold as they stand (controls, bytes past ASCII, "&").
struct TextBytes {
  uint64_t spaces = 0;
  uint64_t blanks = 0;
  uint64_t others = 0;
};

// Which bytes are "<", ASCII white space, and bytes a paragraph of plain ASCII between two tags
// cannot hold as they stand: controls, bytes past ASCII, "&", a space after another, and a space
// beside a tag's "<" or ">" or at the window's start (where a run begins).
struct ByteMasks {
  uint64_t opens = 0;
  uint64_t blanks = 0;
  uint64_t unplain = 0;
};

// A window as a book of short paragraphs makes it: where "<p>" or "</p>" begins, its text bytes,
// and whether a "<" begins anything else. The three bytes after the window are read too, for the
// tags that end past it.
struct ParagraphWindow {
  uint64_t opens = 0;
  uint64_t closes = 0;
  TextBytes text;
  bool other_tags = false;
};

ByteMasks byte_masks(const char* bytes, WindowWidth width);
ParagraphWindow paragraph_window(const char* bytes, WindowWidth width);

// The length of the paragraph tag ("<p>" or "</p>") at `lt`, with four bytes to read there, or
// 0. Every book holds them in countless numbers, so they are told by their bytes at once.
inline size_t paragraph_tag_length(const char* lt) {
  uint32_t word = 0;
  std::memcpy(&word, lt, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint32_t kOpen = '<' | 'p' << 8 | '>' << 16;
    constexpr uint32_t kClose = '<' | '/' << 8 | 'p' << 16 | static_cast<uint32_t>('>') << 24;
    if ((word & 0xFFFFFF) == kOpen) return 3;
    if (word == kClose) return 4;
  }
  return 0;
}

// A set of bytes that may follow a "<", with their case folded (bit 5 set, as in small
// letters), as runs of consecutive bytes, each tested by one compare.
struct FoldedRanges {
  struct Range {
    char first = 0;
    char width = 0;
  };
  std::array<Range, 24> ranges{};
  size_t count = 0;
};

// The ranges of the bytes `folded` holds among those with bit 5 set, from the space to DEL.
constexpr FoldedRanges folded_ranges(const std::array<bool, 256>& folded) {
  FoldedRanges out;
  for (int c = ' '; c <= 0x7F; ++c) {
    if ((c & 0x20) == 0 || !folded[static_cast<unsigned char>(c)]) continue;
    FoldedRanges::Range* const last = out.count > 0 ? &out.ranges[out.count - 1] : nullptr;
    if (last != nullptr && last->first + last->width == c) {
      ++last->width;
    } else {
      out.ranges[out.count++] = {static_cast<char>(c), 1};
    }
  }
  return out;
}

// Where a "<" followed by one of `follows`, its case folded, may first stand at or after `from`:
// the bytes before the answer hold none. A match found by a whole compare is the answer; near
// the end, where no whole compare fits, the answer is where looking stopped.
size_t skip_to_open(std::string_view text, size_t from, const FoldedRanges& follows);

// The end of the stretch of `text` in which a "<" followed by one of `follows`, its case folded,
// or the byte `lone` last stands: the place after it, or 0 when none does. Looked for from the
// end, so a text that holds them to its end costs a look or two.
size_t end_of_last_open(std::string_view text, const FoldedRanges& follows, char lone);

}  // namespace zv_core::book_text
