#include "speech/audio_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zv_core::Json;
namespace audio_filter = zv_core::audio_filter;

TEST(ValueText, OnlyTruthyValuesHaveText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("word")", "word"}, {"0", ""},
      {"false", ""},         {"null", ""},
      {R"("")", ""},         {"1.5", "1.5"},
      {"true", "true"},      {R"([1,null,"b"])", "1,,b"},
      {"1e21", "1e+21"},     {"{}", "[object Object]"},
  };
  for (const auto& [text, expected] : cases) {
    const Json value = Json::parse(text);
    EXPECT_EQ(audio_filter::value_text(&value), expected) << text;
  }
  EXPECT_EQ(audio_filter::value_text(nullptr), "");
}

TEST(ClipValueText, CollapsesWhiteSpaceAndCutsByCharacters) {
  struct Case {
    std::string text;
    size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"  a \t\n  b  ", 10, "a b"},
      {"abcdefghijklmnopqrstuvwxyz0123", 10, "abcdefghi…"},
      {"abc", 0, "…"},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
      // Characters, not UTF-16 units: four of them fit in four.
      {"𠮷𠮷𠮷𠮷", 4, "𠮷𠮷𠮷𠮷"},
      {"𠮷𠮷𠮷𠮷𠮷", 4, "𠮷𠮷𠮷…"},
      // U+3000 and U+FEFF are white space for the pages; U+0085 is not.
      {"\u3000a\uFEFFb\u0085", 10, "a b\u0085"},
  };
  for (const Case& c : cases) {
    const Json value = c.text;
    EXPECT_EQ(audio_filter::clip_value_text(&value, c.n), c.expected) << c.text;
  }
  const Json number = 12345.5;
  EXPECT_EQ(audio_filter::clip_value_text(&number, 5), "1234…");
  EXPECT_EQ(audio_filter::clip_value_text(nullptr, 5), "");
}

}  // namespace
