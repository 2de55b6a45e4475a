/*
 * Checks the two directions of the line protocol: which input lines are accepted as commands and
 * how their loosely typed fields are read, then how an event becomes JSON text. The field readers
 * take a pointer, with null for an absent value, and answer unusable input with a default instead
 * of an error.
 */
#include "lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zv_core/base/json_reader.hpp"

namespace zv_touchbar::main {
namespace {

TEST(CommandLines, OnlyObjectsAreCommands) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"[1,2]", false},
      {"3", false},
      {"{", false},
      {"\"show\"", false},
      {"{\"cmd\":3}", true},
      {"{\"cmd\":\"show\"}", true},
      {"{\"cmd\":\"\xff\"}", false},
  };
  // A non-string "cmd" still passes here, while the byte 0xff, which is not valid UTF-8, rejects
  // the whole line.
  for (const auto& [line, object] : cases)
    EXPECT_EQ(parse_command_line(line).has_value(), object) << line;
}

TEST(CommandLines, SpeedAndRevealTable) {
  const std::pair<const char*, double> speeds[] = {
      {"5", 10},     {"1000", 600},    {"\"300\"", 70}, {"true", 10},
      {"false", 10}, {"250.5", 250.5}, {"null", 70},    {"[]", 70},
  };
  // Numbers are held within 10 to 600, so 5 gives 10 and 1000 gives 600. Booleans also end at 10;
  // other kinds give 70.
  for (const auto& [text, speed] : speeds) {
    const Json value = *zv_core::json::parse_json(text);
    EXPECT_EQ(read_speed(&value), speed) << text;
  }
  EXPECT_EQ(read_speed(nullptr), 70);
  const std::pair<const char*, bool> reveals[] = {
      {"1", true},    {"0", false},       {"-0.5", true},
      {"true", true}, {"\"yes\"", false}, {"null", false},
  };
  for (const auto& [text, reveal] : reveals) {
    const Json value = *zv_core::json::parse_json(text);
    EXPECT_EQ(read_reveal(&value), reveal) << text;
  }
  EXPECT_FALSE(read_reveal(nullptr));
}

TEST(EventLines, WholeNumbersWithoutFractionAndEveryValueKind) {
  const controller::Event event{{"event", std::string("hover")},
                                {"id", std::string("é\"")},
                                {"screenX", 556.0},
                                {"laneWidth", 12.25},
                                {"stable", true},
                                {"none", nullptr}};
  EXPECT_EQ(
      event_line(event),
      R"({"event":"hover","id":"é\"","screenX":556,"laneWidth":12.25,"stable":true,"none":null})");
  // JSON has no NaN, so one such value withholds the entire line.
  EXPECT_EQ(
      event_line({{"event", std::string("x")}, {"n", std::numeric_limits<double>::quiet_NaN()}}),
      std::nullopt);
}

}  // namespace
}  // namespace zv_touchbar::main
