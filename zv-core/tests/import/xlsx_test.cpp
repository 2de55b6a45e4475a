#include "import/xlsx.hpp"

#include <gtest/gtest.h>

namespace {

namespace xlsx = zv_core::xlsx;

TEST(DateTokenRegex, FindsTheLettersOfDateAndTimeFormats) {
  const std::pair<const char*, bool> cases[] = {
      {"yyyy-mm-dd", true}, {"h:mm:ss", true},  {"D/M/YY", true}, {"0.00%", false},
      {"#,##0", false},     {"General", false}, {"@", false},     {"[$-409]S", true},
  };
  for (const auto& [format, is_date] : cases) {
    EXPECT_EQ(RE2::PartialMatch(format, xlsx::date_token_regex()), is_date) << format;
  }
  EXPECT_EQ(&xlsx::date_token_regex(), &xlsx::date_token_regex());
}

TEST(BuildRegex, CompilesEachPatternItIsGiven) {
  EXPECT_TRUE(xlsx::build_regex("<row[ >]")->ok());
  EXPECT_FALSE(xlsx::build_regex("(unclosed")->ok());
}

}  // namespace
