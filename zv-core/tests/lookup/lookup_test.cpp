/*
 * Runs the lookup window's placement, font size, theme, page check and reader messages against the
 * sections of lookup.json. Each row holds an input and its expected result, and the row's name or
 * input is printed for most failures. Literal checks add what the table leaves to code: a null
 * font size and the rounding of halves.
 */
#include "zv_core/lookup/lookup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "case_tables.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

using zv_core::Json;
namespace lookup = zv_core::lookup;
namespace json = zv_core::json;

const Json& cases(std::string_view section) {
  // at() throws for an unknown section, so a misspelt name fails the test instead of giving it
  // nothing to check.
  return zv_test::case_table("lookup.json").at(std::string(section));
}

double number(const Json& object, const char* key) {
  // Whole numbers in the table are converted too, so 20 and 20.0 both work; a missing key throws.
  return object.at(key).get<double>();
}

// The values are given by position and nearly all are doubles, so a changed member order in
// Placement would still compile while mixing them up.
lookup::Placement read_placement(const Json& value) {
  const Json& area = value.at("area");
  return {number(value, "bandTop"),
          number(value, "bandBottom"),
          {number(area, "x"), number(area, "y"), number(area, "width"), number(area, "height")},
          number(value, "cursorX"),
          value.at("below").get<bool>()};
}

TEST(LookupPlacement, FramesFromTheTable) {
  // An empty section would let the loop pass without a single check.
  ASSERT_FALSE(cases("placement").empty());
  for (const Json& entry : cases("placement")) {
    const Json& want = entry.at("frame");
    const lookup::Frame frame =
        lookup::place_lookup(read_placement(entry.at("placement")), number(entry, "height"));
    EXPECT_EQ(frame, (lookup::Frame{number(want, "x"), number(want, "y"), number(want, "width"),
                                    number(want, "height")}))
        << entry.at("name").get<std::string>();
  }
}

TEST(LookupPlacement, FontSizeAndThemeOfTheBand) {
  for (const Json& entry : cases("fontSize")) {
    const Json& size = entry.at("size");
    EXPECT_EQ(lookup::strip_font_size(&size), number(entry, "font")) << size.dump();
  }
  // No size at all is a case of its own, passed as a null pointer, and gives 19.
  EXPECT_EQ(lookup::strip_font_size(nullptr), 19);
  for (const Json& entry : cases("theme")) {
    EXPECT_EQ(lookup::strip_theme(entry.at("band").get<std::string>()),
              entry.at("page").get<std::string>());
  }
}

TEST(LookupPlacement, RoundsHalvesUpAlsoBelowZero) {
  // Halves go towards positive infinity, where std::round would give -801. Other values go to the
  // nearest whole number, as -2.51 does to -3.
  EXPECT_EQ(lookup::round_half_up(-800.5), -800);
  EXPECT_EQ(lookup::round_half_up(2.5), 3);
  EXPECT_EQ(lookup::round_half_up(-2.51), -3);
}

TEST(LookupProtocol, LookupPagesFromTheTable) {
  ASSERT_FALSE(cases("pages").empty());
  for (const Json& entry : cases("pages")) {
    EXPECT_EQ(lookup::is_lookup_page(entry.at("origin").get<std::string>(),
                                     entry.at("url").get<std::string>(),
                                     entry.at("path").get<std::string>()),
              entry.at("is").get<bool>())
        << entry.at("url").get<std::string>();
  }
}

TEST(LookupProtocol, ReaderMessagesFromTheTable) {
  ASSERT_FALSE(cases("messages").empty());
  for (const Json& entry : cases("messages")) {
    const auto got = lookup::reader_message(entry.at("data"));
    const Json& want = entry.at("expected");
    const std::string name = entry.at("name").get<std::string>();
    // A null expectation means the message must be refused; the loop moves on because there is no
    // value to compare.
    if (want.is_null()) {
      EXPECT_FALSE(got.has_value()) << name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(json::to_compact(*got), json::to_compact(want)) << name;
  }
}

}  // namespace
