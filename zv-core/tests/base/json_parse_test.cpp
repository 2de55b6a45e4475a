#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"

namespace {

namespace json = zv_core::json;
using zv_core::Json;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct ValueCase {
  const char* text;
  Json expected;
};

// What the pages' JSON.parse accepts reads as it does there; the library's own parser fails on
// every one of these.
TEST(JsonParse, ReadsWhatThePagesAccept) {
  const ValueCase cases[] = {
      {R"(["\ud83d"])", Json::array({"\xEF\xBF\xBD"})},
      {R"(["a\udc00b"])", Json::array({"a\xEF\xBF\xBD"
                                       "b"})},
      {R"(["\ud83d\ud83d\ude00"])", Json::array({"\xEF\xBF\xBD\xF0\x9F\x98\x80"})},
      {R"(["\ud83d\u0041"])", Json::array({"\xEF\xBF\xBD"
                                           "A"})},
      {R"(["\\ud83d"])", Json::array({"\\ud83d"})},
      {R"([1e400, -1e400, 0.5e400, 200e306])",
       Json::array({kInfinity, -kInfinity, kInfinity, kInfinity})},
      {R"([1e-400, 0.0000001e-320])", Json::array({0.0, 0.0})},
      {R"({"a": 1, "b": 1e400, "c": [2, 1e999999999999999999], "d": 3})",
       Json{{"a", 1}, {"b", kInfinity}, {"c", Json::array({2, kInfinity})}, {"d", 3}}},
  };
  for (const ValueCase& c : cases) {
    const zv_core::Result<zv_core::Json> parsed = json::parse_json(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Only long literals or ones with an exponent are converted while mending, so a literal of
// hundreds of digits must still be caught.
TEST(JsonParse, LongDigitRunsBeyondARealAreInfinity) {
  const std::string huge = "[" + std::string("1") + std::string(400, '0') + ", -" +
                           std::string(309, '9') + ", " + std::string(299, '9') + "]";
  const zv_core::Result<zv_core::Json> parsed = json::parse_json(huge);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ((*parsed)[0], Json(kInfinity));
  EXPECT_EQ((*parsed)[1], Json(-kInfinity));
  EXPECT_TRUE(std::isfinite((*parsed)[2].get<double>()));
}

TEST(JsonParse, StillRejectsWhatThePagesReject) {
  for (const char* text : {"[1e400",
                           "{\"a\": 1e400,}",
                           "[\"\\ud83d]",
                           "[01]",
                           "[-]",
                           "[1e]",
                           "",
                           " ",
                           "[1,]",
                           "[,1]",
                           "[1 2]",
                           "{\"a\" 1}",
                           "{1:2}",
                           "[1]x",
                           "tru",
                           "[nul]",
                           "[\"a\x01\"]",
                           "[\"\\x\"]",
                           "[\"\\u12G4\"]",
                           "[1.]",
                           "[.5]",
                           "[+1]",
                           "{\"a\":1",
                           "\xEF\xBB[]"}) {
    const zv_core::Result<zv_core::Json> parsed = json::parse_json(text);
    EXPECT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.error().message.empty()) << text;
  }
}

// Numbers keep the kind the library's own parser gave them, since an integer and a real of the
// same value are different values to the rest of the system.
TEST(JsonParse, NumbersKeepTheirKindAndEscapesTheirCharacters) {
  const zv_core::Result<zv_core::Json> parsed = json::parse_json(
      "\xEF\xBB\xBF [1, -1, 1.0, -0, 2e0, 18446744073709551615, 18446744073709551616, "
      "-9223372036854775808, -9223372036854775809, \"\\u0000\\/\\b\\u00e9\"]");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Json& values = *parsed;
  using Kind = Json::value_t;
  const Kind kinds[] = {Kind::number_unsigned, Kind::number_integer, Kind::number_float,
                        Kind::number_integer,  Kind::number_float,   Kind::number_unsigned,
                        Kind::number_float,    Kind::number_integer, Kind::number_float,
                        Kind::string};
  ASSERT_EQ(values.size(), std::size(kinds));
  for (size_t i = 0; i < std::size(kinds); ++i)
    EXPECT_EQ(values[i].type(), kinds[i]) << i;
  EXPECT_EQ(values[5].get<uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(values[9].get<std::string>(), std::string("\0/\b\xC3\xA9", 5));
}

TEST(JsonParse, NestingIsBoundedSoBracketsCannotFillTheMemoryOrTheStack) {
  constexpr size_t kDeepest = json::kMaxNesting;
  const std::string deepest = std::string(kDeepest, '[') + std::string(kDeepest, ']');
  EXPECT_TRUE(json::parse_json(deepest).ok());

  const std::string too_deep =
      "{\"a\":" + std::string(kDeepest, '[') + std::string(kDeepest, ']') + "}";
  EXPECT_EQ(json::parse_json(too_deep).error().message, "嵌套超过 1000 层");

  // 64 MB of opening brackets used to take gigabytes and more than a minute.
  const std::string brackets(64 * 1024 * 1024, '[');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(json::parse_json(brackets).error().message, "嵌套超过 1000 层");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The conversions of outside values walk the deepest nesting the reader lets through.
TEST(JsonParse, DeepValuesConvertAndCompare) {
  constexpr size_t kDepth = json::kMaxNesting;
  const Json deep = *json::parse_json(std::string(kDepth, '[') + "7" + std::string(kDepth, ']'));
  EXPECT_EQ(zv_core::js::is_finite_number(&deep), 7.0);
  EXPECT_EQ(zv_core::js::number_to_int32(&deep), 7);
  const Json same = *json::parse_json(std::string(kDepth, '[') + "7" + std::string(kDepth, ']'));
  const Json other = *json::parse_json(std::string(kDepth, '[') + "8" + std::string(kDepth, ']'));
  EXPECT_TRUE(zv_core::js::json_equal(deep, same));
  EXPECT_FALSE(zv_core::js::json_equal(deep, other));
}

// A list of plain texts is taken in one pass; any other value leaves the reader where it was, so
// the caller reads it step by step and the member after it still comes.
TEST(JsonParse, APlainTextListIsTakenWholeAndAnyOtherValueIsLeftInPlace) {
  struct Case {
    std::string value;
    bool taken;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"[]", true, {}},
      {" [ \n] ", true, {}},
      {R"(["a","b"])", true, {"a", "b"}},
      {" [ \"a\" ,\n\"\"\t] ", true, {"a", ""}},
      {"[\"\xE6\xBC\xA2\xEE\x80\x80\"]", true, {"\xE6\xBC\xA2\xEE\x80\x80"}},
      {R"(["a","b\n"])", false, {}},
      {R"(["a",1])", false, {}},
      {R"([1,"a"])", false, {}},
      {R"(["a",["b"]])", false, {}},
      {R"("a")", false, {}},
      {R"({"a":"b"})", false, {}},
      {"[\"a\x01\"]", false, {}},
      {R"(["a",])", false, {}},
      {R"(["a" "b"])", false, {}},
      {R"(["a")", false, {}},
      {R"(["a)", false, {}},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"k":)" + c.value + R"(,"z":[1]})";
    json::JsonReader reader(text);
    reader.begin_object();
    std::string_view key;
    ASSERT_TRUE(reader.next_key(key)) << text;
    std::vector<std::string> texts;
    const bool taken = reader.plain_string_array([&](std::string_view t) {
      texts.emplace_back(t);
      return true;
    });
    EXPECT_EQ(taken, c.taken) << text;
    if (taken) {
      EXPECT_EQ(texts, c.texts) << text;
    } else {
      EXPECT_EQ(reader.offset(), text.find(c.value.substr(c.value.find_first_not_of(" \n")), 5))
          << text;
      EXPECT_EQ(json::parse_json(text).ok(), (reader.skip(), !reader.failed())) << text;
    }
    if (reader.failed()) continue;
    ASSERT_TRUE(reader.next_key(key)) << text;
    EXPECT_EQ(key, "z");
    reader.skip();
    EXPECT_FALSE(reader.next_key(key));
    EXPECT_TRUE(reader.finish()) << text;
  }

  // A list cut anywhere, even where no quote or escape follows, is not taken and its reader
  // stays where it was.
  const std::string whole = R"( ["ab","","c","defghijklmnopqr"] )";
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string text = whole.substr(0, cut);
    json::JsonReader reader(text);
    EXPECT_EQ(reader.plain_string_array([](std::string_view) { return true; }),
              cut > whole.find(']'))
        << text;
    if (cut <= whole.find(']') && !reader.failed()) {
      EXPECT_EQ(reader.offset(), 1u) << text;
    }
  }

  // A stop asked by the caller leaves the reader where it was too.
  json::JsonReader reader(R"(["a","b","c"])");
  size_t seen = 0;
  EXPECT_FALSE(reader.plain_string_array([&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(reader.offset(), 0u);
  EXPECT_EQ(reader.value(), Json::array({"a", "b", "c"}));
}

}  // namespace
