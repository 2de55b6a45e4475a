#include "base/text.hpp"

#include <gtest/gtest.h>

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

TEST(ToLower, IsFullUnicodeLowerCasing) {
  EXPECT_EQ(text::to_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
  EXPECT_EQ(text::to_lower("ABC \u00c4\u0130"), "abc \u00e4i\u0307");
  EXPECT_EQ(text::to_lower("\u03a3\u0391\u03a3 \u039f\u0394\u039f\u03a3"),
            "\u03c3\u03b1\u03c2 \u03bf\u03b4\u03bf\u03c2");
}

}  // namespace
