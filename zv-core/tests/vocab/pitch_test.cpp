/*
 * Runs the accent helpers over the shared table pitch.json, where each row pairs an input with its
 * expected text. The clean section is read twice, as JSON values and as plain strings, so the two
 * paths cannot drift apart.
 */
#include "zv_core/vocab/pitch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "case_tables.hpp"

namespace zv_core::library {
namespace {

const Json& pitch_cases(std::string_view section) {
  return zv_test::case_table("pitch.json").at(std::string(section));
}

TEST(Accent, CleanedFromAnyJsonValue) {
  // An empty section would let the loop below pass without checking anything.
  ASSERT_FALSE(pitch_cases("clean").empty());
  for (const auto& entry : pitch_cases("clean")) {
    const Json& value = entry.at("value");
    EXPECT_EQ(accent_from_json(&value), entry.at("accent").get<std::string>()) << value.dump();
  }
}

TEST(Accent, TextsCleanAlikeWhetherReadFromJsonOrNot) {
  for (const auto& entry : pitch_cases("clean")) {
    const Json& value = entry.at("value");
    // Only strings can be handed to clean_accent; rows of any other kind belong to the JSON path
    // alone.
    if (!value.is_string()) continue;
    EXPECT_EQ(clean_accent(value.get<std::string>()), entry.at("accent").get<std::string>())
        << value.dump();
  }
}

TEST(Accent, AbsentValueIsNoAccent) {
  EXPECT_EQ(accent_from_json(nullptr), "");
}

TEST(Accent, CircledDigitOfOneNumber) {
  ASSERT_FALSE(pitch_cases("circled").empty());
  for (const auto& entry : pitch_cases("circled")) {
    const std::string text = entry.at("text").get<std::string>();
    EXPECT_EQ(accent_circled_digit(text), entry.at("label").get<std::string>()) << text;
  }
}

}  // namespace
}  // namespace zv_core::library
