/*
 * Checks that JSON values turn into text, and object keys into order, as JavaScript does it.
 */
#include <gtest/gtest.h>

#include "zv_core/base/js.hpp"

namespace {

using zv_core::Json;
namespace js = zv_core::js;

TEST(JsonValueText, ConvertsLikeThePagesStringConversion) {
  // Null is empty inside an array but "null" alone; 9007199254740993 is 2^53 + 1, which a double
  // rounds to 9007199254740992.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1, null, "a"])", "1,,a"},
      {"null", "null"},
      {"{}", "[object Object]"},
      {"true", "true"},
      {"1e21", "1e+21"},
      {"100", "100"},
      {"0.5", "0.5"},
      {R"([[1, 2], [3]])", "1,2,3"},
      {R"("text")", "text"},
      {"9007199254740993", "9007199254740992"},
      {"-7", "-7"},
  };
  for (const auto& [json, text] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(js::json_value_text(Json::parse(json)), text);
  }
}

TEST(OrderedEntries, PutsArrayIndexKeysFirstInNumericOrder) {
  const Json object = Json::parse(
      R"({"b": 1, "10": 2, "a": 3, "2": 4, "01": 5, "0": 6, "4294967295": 7, "4294967294": 8, "-1": 9})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : js::ordered_entries(object))
    keys.push_back(*key);
  // The largest array index is 2^32 - 2, so "4294967295", like "01" and "-1", stays among the
  // names in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "2", "10", "4294967294", "b", "a", "01",
                                            "4294967295", "-1"}));
}

}  // namespace
