#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/books/markup_windows.hpp"

namespace {

using namespace zv_core::book_text;

// Bytes that book markup is made of, and the ones each mask tells apart at its edges: tags, the
// white space and its neighbours, "&", DEL, controls, bytes past ASCII. Half the stretches hold
// no "<" but those of paragraph tags, the way a book of short paragraphs is made.
std::string random_markup(std::mt19937& random, size_t size) {
  static const std::vector<std::string_view> kPieces = {
      "<p>", "</p>", "a",    "Z",    "~",    " ",  "  ",   "\t",   "\n",   "\v",
      "\f",  "\r",   "\x08", "\x0E", "\x1F", "&",  "\x7F", "\x80", "\xFF", ">",
      "/",   "p",    "<",    "<p",   "</",   "<s", "<H",   "<P>"};
  constexpr size_t kStrays = 6;
  const size_t kinds = random() % 2 == 0 ? kPieces.size() : kPieces.size() - kStrays;
  std::string out;
  while (out.size() < size)
    out += kPieces[random() % kinds];
  out.resize(size);
  return out;
}

// A window read one byte at a time, as the masks' rules say: what every width must tell.
ParagraphWindow paragraph_window_by_bytes(std::string_view window) {
  ParagraphWindow read;
  for (size_t i = 0; i < kWindow; ++i) {
    const auto c = static_cast<unsigned char>(window[i]);
    const uint64_t bit = uint64_t{1} << i;
    const bool open = window.substr(i, 3) == "<p>";
    const bool close = window.substr(i, 4) == "</p>";
    if (open) read.opens |= bit;
    if (close) read.closes |= bit;
    if (c == '<' && !open && !close) read.other_tags = true;
    if (c == ' ') read.text.spaces |= bit;
    if (c == ' ' || (c >= '\t' && c <= '\r')) read.text.blanks |= bit;
    if (c < ' ' || c >= 0x7F || c == '&') read.text.others |= bit;
  }
  return read;
}

ByteMasks byte_masks_by_bytes(std::string_view window) {
  const ParagraphWindow text = paragraph_window_by_bytes(window);
  ByteMasks read{0, text.text.blanks, text.text.others};
  for (size_t i = 0; i < kWindow; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (window[i] == '<') read.opens |= bit;
    // A space begins a run at the window's start, follows a ">", or stands before a space or a
    // "<" within the window.
    const bool edge = i == 0 || window[i - 1] == '>' ||
                      (i + 1 < kWindow && (window[i + 1] == ' ' || window[i + 1] == '<'));
    if (window[i] == ' ' && edge) read.unplain |= bit;
  }
  return read;
}

// The widths this build holds that this processor has.
std::vector<WindowWidth> runnable_widths() {
  std::vector<WindowWidth> widths;
  for (const WindowWidth width : {WindowWidth::narrow, WindowWidth::wide})
    if (width <= widest_built_width() && width <= window_width()) widths.push_back(width);
  return widths;
}

// Every place of a stretch of markup, read as a window at every width this build holds, against
// the window read a byte at a time.
TEST(MarkupWindows, EveryWidthTellsEveryWindowAlike) {
  const std::vector<WindowWidth> widths = runnable_widths();
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const std::string markup = random_markup(random, 2 * kWindow + 3);
    for (size_t at = 0; at + kWindow + 3 <= markup.size(); ++at) {
      // An exact copy, so that a read past the window's four last bytes is caught by ASan.
      const std::string window = markup.substr(at, kWindow + 3);
      const ParagraphWindow by_bytes = paragraph_window_by_bytes(window);
      const ByteMasks masks_by_bytes = byte_masks_by_bytes(window);
      for (const WindowWidth width : widths) {
        const auto where = testing::Message()
                           << round << " " << at << " width " << static_cast<int>(width);
        const ParagraphWindow read = paragraph_window(window.data(), width);
        EXPECT_EQ(by_bytes.opens, read.opens) << where;
        EXPECT_EQ(by_bytes.closes, read.closes) << where;
        EXPECT_EQ(by_bytes.text.spaces, read.text.spaces) << where;
        EXPECT_EQ(by_bytes.text.blanks, read.text.blanks) << where;
        EXPECT_EQ(by_bytes.text.others, read.text.others) << where;
        EXPECT_EQ(by_bytes.other_tags, read.other_tags) << where;
        const ByteMasks masks = byte_masks(window.data(), width);
        EXPECT_EQ(masks_by_bytes.opens, masks.opens) << where;
        EXPECT_EQ(masks_by_bytes.blanks, masks.blanks) << where;
        EXPECT_EQ(masks_by_bytes.unplain, masks.unplain) << where;
      }
    }
  }
  // Said, not passed over: a width this build holds that the processor lacks went unchecked.
  if (window_width() < widest_built_width())
    GTEST_SKIP() << "this processor lacks AVX2: the 32-byte width is built but was not checked";
}

// Whether a "<" before one of `follows`, its case folded, stands at `at`.
bool opens_at(std::string_view text, size_t at, const std::array<bool, 256>& follows) {
  return text[at] == '<' && at + 1 < text.size() &&
         follows[static_cast<unsigned char>(text[at + 1] | 0x20)];
}

// A byte of a text for the searches: a "<", letters of either case, bytes whose folded forms are
// themselves or fold onto them, or now and then the lone byte.
char random_search_byte(std::mt19937& random) {
  const unsigned pick = random() % 9;
  return pick == 0                        ? '<'
         : pick == 1                      ? static_cast<char>('a' + random() % 26)
         : pick == 2                      ? static_cast<char>('A' + random() % 26)
         : pick == 3                      ? "`{@[(\x80!?\x01\x1F/\x0F"[random() % 12]
         : pick == 4 && random() % 8 == 0 ? '\xEE'
                                          : 'x';
}

// A book of short paragraphs, as most markup is: its "<" begin "<p>" and "</p>", with now and
// then a byte of any kind among them.
std::string random_paragraphs(std::mt19937& random, size_t size) {
  std::string text;
  while (text.size() < size) {
    text += random() % 2 == 0 ? "<p>a.</p>" : "\n";
    if (random() % 40 == 0) text += random_search_byte(random);
  }
  text.resize(size);
  return text;
}

// Texts whose "<" stand before bytes in and out of a set of followers (letters of either case,
// and "!", "?" and "/", whose folded forms are themselves), with the lone byte here and there,
// at every length around the steps of the compares.
class OpenSearch : public ::testing::Test {
 protected:
  static constexpr std::string_view kSets[] = {"hmnorst", "a",  "xz",        "abc", "acegikmoqsuwy",
                                               "op",      "!?", "hmnorst!?", "/!"};

  template <class Check>
  void for_each_text(Check check) {
    std::mt19937 random(11);
    for (const std::string_view set : kSets) {
      std::array<bool, 256> follows{};
      for (const char c : set)
        follows[static_cast<unsigned char>(c)] = true;
      const FoldedRanges ranges = folded_ranges(follows);
      for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t size = random() % 300;
        if (round % 2 == 0) {
          text = random_paragraphs(random, size);
        } else {
          while (text.size() < size)
            text += random_search_byte(random);
        }
        check(text, follows, ranges, random);
      }
    }
  }
};

TEST_F(OpenSearch, ASkipStopsAtTheFirstOpenOrNearTheEnd) {
  for_each_text([](const std::string& text, const std::array<bool, 256>& follows,
                   const FoldedRanges& ranges, std::mt19937& random) {
    const size_t from = random() % (text.size() + 1);
    size_t first = from;
    while (first < text.size() && !opens_at(text, first, follows))
      ++first;
    const size_t skip = skip_to_open(text, from, ranges);
    EXPECT_GE(skip, from) << text;
    EXPECT_LE(skip, first) << text;
    // Only the last bytes, too few for a compare, are left to the caller.
    if (first + 17 <= text.size()) {
      EXPECT_EQ(skip, first) << text;
    }
    EXPECT_GT(skip + 17, std::min(first + 1, text.size())) << text;
  });
}

TEST_F(OpenSearch, TheEndOfTheLastOpenOrLoneByteIsFoundFromTheEnd) {
  for_each_text([](const std::string& text, const std::array<bool, 256>& follows,
                   const FoldedRanges& ranges, std::mt19937&) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] != '\xEE' && !opens_at(text, end - 1, follows))
      --end;
    EXPECT_EQ(end_of_last_open(text, ranges, '\xEE'), end) << text;
  });
}

}  // namespace
