#include "zv_core/base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace text = zv_core::text;

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD"},                  // truncated three-byte sequence: one replacement
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\U0001F600"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(text::sanitize_utf8(input), expected);
    EXPECT_EQ(text::is_valid_utf8(input), input == expected);
  }
}

// Runs of ASCII are passed many bytes at a time: a sequence, valid or not, is told the same
// wherever it falls in a long run, at its end, or cut by the end of the text.
TEST(Utf8, ASequenceIsToldAlikeAtEveryPlaceOfARun) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true},  {"\xE6\xBC\xA2", true},  {"\xF0\x9F\x98\x80", true}, {"\xff", false},
      {"\xE6\xBC", false}, {"\xed\xa0\x80", false}, {"\xc0\xaf", false},        {"\x80", false},
  };
  for (const auto& [sequence, valid] : sequences) {
    for (size_t before = 0; before <= 70; ++before) {
      for (const size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{40}}) {
        const std::string bytes = std::string(before, 'a') + sequence + std::string(after, 'b');
        EXPECT_EQ(text::is_valid_utf8(bytes), valid) << before << " " << after;
        if (sequence.size() > 1) {
          EXPECT_FALSE(text::is_valid_utf8(bytes.substr(0, before + 1))) << before;
        }
      }
    }
  }
  // Texts of ASCII alone, each in a buffer of its own size, which a read past its end would
  // leave (the address sanitizer build reports it).
  for (size_t length = 0; length <= 70; ++length) {
    const std::vector<char> bytes(length, 'a');
    EXPECT_TRUE(text::is_valid_utf8(std::string_view(bytes.data(), bytes.size()))) << length;
  }
}

TEST(Trim, UsesThePagesWhiteSpaceSet) {
  EXPECT_EQ(text::trim("\t\n\v\f\r \u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeffx"
                       "\ufeff\u3000"),
            "x");
  // U+0085 is not white space for the pages, and U+200B is not either.
  EXPECT_EQ(text::trim("\u0085x\u200b"), "\u0085x\u200b");
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim_start("  a  "), "a  ");
  EXPECT_EQ(text::trim_end("  a  "), "  a");
}

TEST(CollapseSpaces, OneBlankBetweenWordsNoneAtTheEnds) {
  EXPECT_EQ(text::collapse_spaces(" a \t\u3000b\xC2\x85 "), "a b\xC2\x85");
  EXPECT_EQ(text::collapse_spaces("\u3000 \n"), "");
  // A dropped character inside a word leaves no gap; between words, one blank as before.
  const auto drop_zero_width = [](std::string_view text, size_t at) -> size_t {
    return text.substr(at, 3) == "\u200B" ? 3 : 0;
  };
  EXPECT_EQ(text::collapse_spaces("\u200Ba\u200Bb \u200B c\u200B", drop_zero_width), "ab c");
}

TEST(Measures, CountUnitsAndCharactersAcrossPlanes) {
  EXPECT_EQ(text::utf16_length("a\U00020BB7\U0001F600"), 5u);
  EXPECT_EQ(text::char_count("a\U00020BB7\U0001F600"), 3u);
  EXPECT_EQ(text::utf16_length(""), 0u);
}

TEST(Cuts, NeverSplitACharacter) {
  EXPECT_EQ(text::cut_utf16("a\U0001F600", 2), "a");
  EXPECT_EQ(text::cut_utf16("a\U0001F600", 3), "a\U0001F600");
  EXPECT_EQ(text::cut_utf16("abc", 0), "");
  EXPECT_EQ(text::cut_utf16("\u00e9\u00e9", 1), "\u00e9");
  EXPECT_EQ(text::cut_chars("\U0001F600ab", 2), "\U0001F600a");
  EXPECT_EQ(text::cut_chars("ab", 5), "ab");
  EXPECT_EQ(text::cut_chars("ab", 0), "");
}

// A sequence cut by the end of the text reads as one U+FFFD and no helper reads past the end:
// a cut lead of U+3000 once read as white space and moved trim beyond the text.
TEST(CutSequences, EveryHelperStopsAtTheEnd) {
  struct Case {
    std::string text;
    std::u32string code_points;
  };
  const Case cases[] = {
      {"\xe3", U"\uFFFD"},         {"\xe3\x80", U"\uFFFD"},
      {" \xe3", U" \uFFFD"},       {"a\xc3", U"a\uFFFD"},
      {"\xe2\x80", U"\uFFFD"},     {"\xef\xbb", U"\uFFFD"},
      {"\xf0", U"\uFFFD"},         {"\xf0\x9f", U"\uFFFD"},
      {"\xf0\x9f\x98", U"\uFFFD"}, {"\xe1\x9a", U"\uFFFD"},
      {"\x80", U"\uFFFD"},         {"\xed\xa0", U"\uFFFD\uFFFD"},
      {"\xe3\x80\x80", U"\u3000"}, {"\xf0\x9f\x98\x80", U"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::u32string read;
    size_t units = 0;
    for (size_t pos = 0; pos < c.text.size();) {
      read.push_back(text::next_code_point(c.text, pos));
      units += read.back() > 0xFFFF ? 2 : 1;
      ASSERT_LE(pos, c.text.size());
    }
    EXPECT_EQ(read, c.code_points);
    std::string sanitized;
    for (char32_t cp : c.code_points)
      text::append_utf8(sanitized, cp);
    EXPECT_EQ(text::sanitize_utf8(c.text), sanitized);

    const bool all_space = c.code_points == U"\u3000";
    EXPECT_EQ(text::trim(c.text), all_space ? "" : text::trim_start(c.text));
    EXPECT_EQ(text::trim_end(c.text), all_space ? "" : c.text);
    EXPECT_EQ(text::trim_start(c.text).size() + (c.text.starts_with(' ') ? 1u : 0u),
              all_space ? 0u : c.text.size());
    EXPECT_EQ(text::utf16_length(c.text), units);
    EXPECT_EQ(text::char_count(c.text), c.code_points.size());
    EXPECT_EQ(text::cut_utf16(c.text, units), c.text);
    EXPECT_EQ(text::cut_chars(c.text, c.code_points.size()), c.text);
    EXPECT_EQ(text::cut_utf16(c.text, 0), "");
    EXPECT_EQ(text::to_lower(c.text), sanitized);
    EXPECT_EQ(text::space_length(c.text, c.text.size() - 1), 0u);
  }
}

// Plain ASCII is lowered without ICU; beside a character only ICU lowers, each of the 128 must
// come out as ICU lowers it.
TEST(ToLower, PlainAsciiLowersAsTheRootMappingDoes) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c)
    ascii.push_back(static_cast<char>(c));
  EXPECT_EQ(text::to_lower(ascii) + "\u00e4", text::to_lower(ascii + "\u00c4"));
  EXPECT_EQ(text::to_lower("Hello WORLD 123"), "hello world 123");
}

TEST(ToLower, IsFullUnicodeLowerCasing) {
  EXPECT_EQ(text::to_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
  EXPECT_EQ(text::to_lower("ABC \u00c4\u0130"), "abc \u00e4i\u0307");
  EXPECT_EQ(text::to_lower("\u03a3\u0391\u03a3 \u039f\u0394\u039f\u03a3"),
            "\u03c3\u03b1\u03c2 \u03bf\u03b4\u03bf\u03c2");
}

}  // namespace
