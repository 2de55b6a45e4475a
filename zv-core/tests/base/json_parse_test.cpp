#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <span>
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

// The texts of a plain list, in order, however many `take` is handed at a time.
bool take_texts(json::JsonReader& reader, std::vector<std::string>& texts) {
  return reader.plain_string_array([&](std::span<const std::string_view> some) {
    texts.insert(texts.end(), some.begin(), some.end());
    return true;
  });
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
    const bool taken = take_texts(reader, texts);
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
    std::vector<std::string> texts;
    EXPECT_EQ(take_texts(reader, texts), cut > whole.find(']')) << text;
    if (cut <= whole.find(']') && !reader.failed()) {
      EXPECT_EQ(reader.offset(), 1u) << text;
    }
  }

  // A stop asked by the caller leaves the reader where it was too, whether it comes with the
  // first strings handed or later ones.
  for (const std::string& list :
       {std::string(R"(["a","b","c"])"), R"([")" + std::string(100, 'a') + R"(","b","c"])"}) {
    json::JsonReader reader(list);
    size_t calls = 0;
    EXPECT_FALSE(reader.plain_string_array([&](std::span<const std::string_view> some) {
      EXPECT_FALSE(some.empty());
      return ++calls < 2;
    })) << list;
    EXPECT_EQ(reader.offset(), 0u) << list;
    EXPECT_EQ(reader.value(), json::parse_json(list).value()) << list;
  }
}

// Strings are told in windows of bytes: a list reads the same with each of its strings at every
// place of a window, across a window's end and the text's, whatever follows a string there.
// Lists with escapes, controls or other values are left for the reader's own steps, and where
// the reader then stands reads as the whole text does.
TEST(JsonParse, APlainTextListReadsAlikeWhereverItsStringsFall) {
  struct Case {
    std::vector<std::string> elements;  // as they stand in the text
    std::string separator;
    bool taken;
  };
  const std::string long_text = '"' + std::string(70, 'l') + '"';
  const Case cases[] = {
      {{R"("a.")"}, ",", true},
      {{R"("")", R"("b")"}, ",", true},
      {{R"("ab")", R"("")"}, ", ", true},
      {{R"("c")"}, ",\n", true},
      {{R"("d")"}, " , ", true},
      {{'"' + std::string(15, 'm') + '"', '"' + std::string(16, 'n') + '"'}, ",", true},
      {{'"' + std::string(61, 'o') + '"', '"' + std::string(62, 'p') + '"'}, ",", true},
      {{'"' + std::string(63, 'q') + '"', long_text}, ",", true},
      {{"\"caf\xC3\xA9 \xE6\xBC\xA2\"", "\"\xF0\xA0\xAE\xB7\""}, ",", true},
      {{R"("a\nb")"}, ",", false},
      {{R"("say \"hi\"")"}, ",", false},
      {{R"("back\\slash")"}, ",", false},
      {{R"("\u00e9")", R"("\ud83d\ude00")"}, ",", false},
      {{R"("\ud800 lone")"}, ",", false},
      {{R"("a")", R"(7)"}, ",", false},
      {{R"("a")", R"(["b"])"}, ",", false},
      {{"\"tab\there\""}, ",", false},
  };
  for (const Case& c : cases) {
    for (size_t lead = 0; lead <= 70; ++lead) {
      // A first string of `lead` bytes puts the rest at each place of a window; the elements
      // come round often enough to fall across the window's end.
      std::string list = "[\"" + std::string(lead, 'x') + '"';
      for (int round = 0; round < 6; ++round)
        for (const std::string& element : c.elements)
          list += c.separator + element;
      list += "]";
      for (const std::string& after : {std::string(), std::string(R"(,"z":[1]})")}) {
        const std::string text = after.empty() ? list : R"({"k":)" + list + after;
        json::JsonReader reader(text);
        if (!after.empty()) {
          reader.begin_object();
          std::string_view key;
          ASSERT_TRUE(reader.next_key(key));
        }
        const size_t start = text.find('[');
        std::vector<std::string> texts;
        const bool taken = take_texts(reader, texts);
        ASSERT_EQ(taken, c.taken) << text;
        const auto tree = json::parse_json(list);
        if (taken) {
          ASSERT_TRUE(tree.ok()) << text;
          EXPECT_EQ(Json(texts), *tree) << text;
          EXPECT_EQ(reader.offset(), start + list.size()) << text;
          continue;
        }
        EXPECT_EQ(reader.offset(), start) << text;
        const Json value = reader.value();
        EXPECT_EQ(reader.failed(), !tree.ok()) << text;
        if (tree.ok()) {
          EXPECT_EQ(value, *tree) << text;
        }
      }
    }
  }
}

}  // namespace
