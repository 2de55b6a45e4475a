// Answers delivered as a script: the JSON text goes into the page in ASCII, and nothing that a
// JSON value can't hold ever reaches the page as script.

#include <gtest/gtest.h>

#include "base/store.hpp"
#include "platform/reply_script.hpp"

namespace zorvane::shell {
namespace {

TEST(ReplyScript, WritesTheValueInAsciiInsideTheOneCallJavaScriptCoreReadsAsJson) {
  const std::vector<std::pair<std::string, std::string>> table{
      {R"([1,-2.5e3,true,false,null,{}])", R"([1,-2.5e3,true,false,null,{}])"},
      {" {\"a\" : [ ] }\n", " {\"a\" : [ ] }\n"},
      {"[\"単語\",\"𠮷😀\",\"a\u2028b\u2029\",\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\"]",
       R"(["\u5358\u8a9e","\ud842\udfb7\ud83d\ude00","a\u2028b\u2029","\"\\\/\b\f\n\r\t\u0001"])"},
  };
  for (const auto& [text, written] : table) {
    SCOPED_TRACE(text);
    EXPECT_EQ(reply_script("ab-1", text), "__zvReply({\"id\":\"ab-1\",\"value\":" + written + "})");
  }
}

// Card text that tries to end the string and call something stays one string.
TEST(ReplyScript, CardTextThatLooksLikeScriptStaysInItsString) {
  for (const std::string hostile : {"\"),alert(1)//", "\"}),alert(1),({\"", "</script>\u2028"}) {
    SCOPED_TRACE(hostile);
    const std::string text = zv_core::store::to_compact(zv_core::Json::array({hostile}));
    const auto script = reply_script("x", text);
    const std::string head = "__zvReply({\"id\":\"x\",\"value\":";
    ASSERT_TRUE(script && script->starts_with(head) && script->ends_with("})"));
    const auto parsed =
        zv_core::store::parse_json(script->substr(head.size(), script->size() - head.size() - 2));
    ASSERT_TRUE(parsed.value) << *script;
    EXPECT_EQ(*parsed.value, zv_core::Json::array({hostile}));
  }
}

TEST(ReplyScript, RefusesWhatNoJsonValueHoldsAndIdsTheBridgeNeverMakes) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"x", "[1](alert(1))"}, {"x", "[1],alert(1)"}, {"x", "alert`1`"},
      {"x", "[\"a\"+x]"},     {"x", "\"open"},       {"x", "[\"a\nb\"]"},
      {"x", "[\"\\x41\"]"},   {"x", "[\"a\\"},       {"x", ""},
      {"x", " \n"},           {"x", "[1]\u2028"},    {"", "1"},
      {"a b", "1"},           {"a\"", "1"},          {std::string(65, 'a'), "1"},
  };
  for (const auto& [id, text] : table) {
    SCOPED_TRACE(id + " " + text);
    EXPECT_FALSE(reply_script(id, text));
  }
  EXPECT_TRUE(reply_script(std::string(64, 'a'), "1"));
}

}  // namespace
}  // namespace zorvane::shell
