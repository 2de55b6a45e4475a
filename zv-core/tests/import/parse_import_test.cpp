/*
 * Checks how the import parser matches column names, detects header rows, escapes CSV quotes and
 * applies two shared patterns. The role and header cases come from import.json, so a changed rule
 * needs its case changed there, while the other tests carry their inputs inline. The alias table
 * is also checked against column_role, which must answer for each name what the table says.
 */
#include "zv_core/import/parse_import.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "case_tables.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::parse_import {
namespace {

using json_decks::header_aliases;
using json_decks::Role;

const Json& cases(std::string_view section) {
  return zv_test::case_table("import.json").at(std::string(section));
}
// Indexes kNames by the enum value, so the names must stand in the order of Role's values. A
// missing role becomes "none", as a null role in the cases does.
std::string role_name(std::optional<Role> role) {
  if (!role) return "none";
  constexpr std::array<std::string_view, 7> kNames = {"front",   "reading", "pos", "back",
                                                      "example", "note",    "skip"};
  return std::string(kNames[static_cast<size_t>(*role)]);
}
TEST(ColumnRole, LooseNamesReduceToKnownOnes) {
  for (const auto& entry : cases("roles")) {
    const std::string name = entry.at("name").get<std::string>();
    const std::string expected =
        entry.at("role").is_null() ? "none" : entry.at("role").get<std::string>();
    EXPECT_EQ(role_name(column_role(name)), expected) << name;
  }
}

TEST(ColumnRole, TableHoldsEveryNameOnceInSevenGroups) {
  const auto aliases = header_aliases();
  EXPECT_EQ(aliases.size(), 214u);
  std::set<std::string_view> names;
  std::array<size_t, 7> per_role{};
  for (const auto& alias : aliases) {
    EXPECT_TRUE(names.insert(alias.name).second) << alias.name;
    EXPECT_EQ(text::to_lower(alias.name), alias.name);
    EXPECT_EQ(column_role(alias.name), alias.role) << alias.name;
    ++per_role[static_cast<size_t>(alias.role)];
  }
  // Counts in the order of Role's values; they add up to the 214 entries above, so a new alias
  // changes both numbers.
  EXPECT_EQ(per_role, (std::array<size_t, 7>{63, 41, 8, 48, 18, 24, 12}));
}

TEST(DetectHeader, RowsOfColumnNamesOnly) {
  for (const auto& entry : cases("headers")) {
    const auto cells = entry.at("cells").get<std::vector<std::string>>();
    EXPECT_EQ(detect_header(cells), entry.at("header").get<bool>()) << entry.at("cells").dump();
  }
}
TEST(EscapeCsvQuotes, DoublesEveryQuote) {
  EXPECT_EQ(escape_csv_quotes(""), "");
  EXPECT_EQ(escape_csv_quotes("plain"), "plain");
  EXPECT_EQ(escape_csv_quotes("say \"hi\""), "say \"\"hi\"\"");
  EXPECT_EQ(escape_csv_quotes("\"\""), "\"\"\"\"");
}

TEST(SharedPatterns, CjkAndLineBreak) {
  ASSERT_TRUE(cjk_regex().ok());
  for (const char* cjk : {"⺀", "词", "か", "カ", "한", "豈"})
    EXPECT_TRUE(RE2::PartialMatch(cjk, cjk_regex())) << cjk;
  for (const char* other : {"a", "é", "Ж", "ｶ", "１"})
    EXPECT_FALSE(RE2::PartialMatch(other, cjk_regex())) << other;

  ASSERT_TRUE(line_break_regex().ok());
  // The break takes the blanks around it along, the ideographic space U+3000 included, so each
  // stretch becomes one space.
  std::string cell = "one \u3000\n\t two\nthree";
  RE2::GlobalReplace(&cell, line_break_regex(), " ");
  EXPECT_EQ(cell, "one two three");
}
}  // namespace
}  // namespace zv_core::parse_import
