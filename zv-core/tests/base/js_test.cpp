/*
 * Pins down how the js helpers read, convert, compare and print values, so that they agree with
 * the JavaScript rules the pages follow. Most tests walk a table of inputs and expected results,
 * with a trace naming the failing row. The locale test is the one that changes process-wide state,
 * and it puts that state back before it can fail on its set-up.
 */
#include "zv_core/base/js.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include "zv_core/base/json_writer.hpp"

namespace {

using zv_core::Json;
namespace js = zv_core::js;

constexpr double kInf = std::numeric_limits<double>::infinity();

// An empty expected value means the text must be rejected, which is different from reading as 0.
struct NumberTextCase {
  const char* text;
  std::optional<double> expected;
};

// Blank text reads as 0, and the trimmed blanks include U+00A0, U+FEFF and U+3000 but not U+0085.
// Prefixed digits may carry a plus after the prefix but no minus, and must fit 64 bits: sixteen f
// digits pass, one more than that value is rejected. Decimal text has no such limit: 1e400 becomes
// infinity and 1e-400 becomes 0. Infinity is accepted only in that exact spelling, with an
// optional sign.
const NumberTextCase kNumberTexts[] = {
    {" 12 ", 12},
    {"", 0},
    {" \u00a0 ", 0},
    {"0x1F", 31},
    {"0X1f", 31},
    {"0x+1F", 31},
    {"0b101", 5},
    {"0o17", 15},
    {"0xffffffffffffffff", 18446744073709551615.0},
    {"0x10000000000000000", std::nullopt},
    {"-0x1F", std::nullopt},
    {"0x", std::nullopt},
    {"0x-1", std::nullopt},
    {"0x+", std::nullopt},
    {"0b102", std::nullopt},
    {"0x1 2", std::nullopt},
    {"1.5e3", 1500},
    {".5", 0.5},
    {"5.", 5},
    {"+.5", 0.5},
    {"1e5", 100000},
    {"-0", -0.0},
    {"1E-2", 0.01},
    {".", std::nullopt},
    {"e5", std::nullopt},
    {"1e", std::nullopt},
    {"1e+", std::nullopt},
    {"1_000", std::nullopt},
    {"1.2.3", std::nullopt},
    {"--1", std::nullopt},
    {"Infinity", kInf},
    {"+Infinity", kInf},
    {"-Infinity", -kInf},
    {"infinity", std::nullopt},
    {"inf", std::nullopt},
    {"nan", std::nullopt},
    {"1e400", kInf},
    {"-1e400", -kInf},
    {"1e-400", 0},
    {"0.0000000000000000000000000000000000001e-400", 0},
    {"123456789012345678901234567890", 1.2345678901234568e29},
    {"\ufeff7\u3000", 7},
    {"\u00857", std::nullopt},
};

TEST(ParseNumberText, FollowsThePagesNumberRules) {
  for (const auto& c : kNumberTexts) {
    SCOPED_TRACE(c.text);
    const auto got = js::parse_number_text(c.text);
    // Stops the test on a mismatch, so that past the next line both optionals hold a value and can
    // be dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.expected);
    // -0.0 and 0.0 compare equal, so only the sign bit shows that "-0" kept its sign.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected));
  }
}

// Builds a German locale (comma decimal separator) in a temporary folder, so the test does not
// depend on which locales the machine has generated.
bool use_comma_decimal_locale(const std::filesystem::path& folder) {
  const std::string command =
      "localedef -i de_DE -f UTF-8 " + (folder / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // Has to be set before setlocale, which looks in this folder for the locale just built.
  setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
         std::string_view(std::localeconv()->decimal_point) == ",";
}

// GTK applies the user's locale; a comma-decimal locale must not change how numbers read or print.
TEST(ParseNumberText, IgnoresTheProcessLocale) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-locale-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string that
  // outlives the call.
  const std::filesystem::path folder = mkdtemp(pattern.data());
  const bool switched = use_comma_decimal_locale(folder);
  if (switched) {
    EXPECT_EQ(js::parse_number_text("0.85"), 0.85);
    EXPECT_EQ(js::parse_number_text("0,85"), std::nullopt);
    EXPECT_EQ(js::number_text(0.85), "0.85");
    std::string written;
    zv_core::json::write_number(written, 1.25);
    EXPECT_EQ(written, "1.25");
  }
  // The locale and LOCPATH belong to the whole process, and later tests would inherit them. The
  // checks above are EXPECTs, which do not return early, so this clean-up runs even when one of
  // them fails.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
  // Asserted last, because a failed ASSERT returns at once and would skip the clean-up.
  ASSERT_TRUE(switched) << "could not build a comma-decimal locale with localedef";
}

// One input with the results of both conversions: finite is empty where no finite number comes
// out, and int32 is 0 in those rows.
struct ConversionCase {
  const char* json;  // "absent" for no value
  std::optional<double> finite;
  int32_t int32;
};

// The int32 column wraps modulo 2^32 into the signed range: 4294967301 is 2^32 + 5 and gives 5,
// while 2147483648 is 2^31 and gives the lowest int32. 18446744073709551615 gives 0, not -1,
// because as a double it rounds to 2^64. Arrays convert through their joined text, so [[7]] reads
// as "7", [] as "" and [1, 2] as "1,2", which is no number.
const ConversionCase kConversions[] = {
    {"absent", std::nullopt, 0},
    {"null", 0, 0},
    {"true", 1, 1},
    {"false", 0, 0},
    {"3.9", 3.9, 3},
    {"-3.9", -3.9, -3},
    {"\"0x10\"", 16, 16},
    {"\"\"", 0, 0},
    {"\"1e400\"", std::nullopt, 0},
    {"\"abc\"", std::nullopt, 0},
    {"[[7]]", 7, 7},
    {"[]", 0, 0},
    {"[1, 2]", std::nullopt, 0},
    {"{}", std::nullopt, 0},
    {"4294967301", 4294967301.0, 5},
    {"\"4294967301\"", 4294967301.0, 5},
    {"2147483648", 2147483648.0, -2147483647 - 1},
    {"-2147483649", -2147483649.0, 2147483647},
    {"18446744073709551615", 18446744073709551615.0, 0},
};

TEST(NumberConversion, ConvertsEveryKindLikeThePages) {
  for (const auto& c : kConversions) {
    SCOPED_TRACE(c.json);
    const bool absent = std::string_view(c.json) == "absent";
    const Json value = absent ? Json() : Json::parse(c.json);
    // An absent value is passed as a null pointer, since a JSON null is a value of its own that
    // converts to 0.
    const Json* pointer = absent ? nullptr : &value;
    EXPECT_EQ(js::is_finite_number(pointer), c.finite);
    EXPECT_EQ(js::number_to_int32(pointer), c.int32);
  }
}

TEST(Truthiness, MatchesThePages) {
  const std::pair<const char*, bool> cases[] = {
      {"0", false},    {"0.0", false}, {"\"\"", false}, {"null", false}, {"false", false},
      {"\"0\"", true}, {"[]", true},   {"{}", true},    {"-1", true},    {"0.5", true},
  };
  for (const auto& [text, truthy] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(js::is_truthy(Json::parse(text)), truthy);
  }
  // JSON text cannot spell NaN, so this value is built directly instead of joining the table.
  EXPECT_FALSE(js::is_truthy(Json(std::nan(""))));
}

TEST(JsonEqual, ComparesKindsValuesAndMembersInAnyOrder) {
  // Kind counts as well as value, so 1 and 1.0 differ, as do true and 1. Member order is ignored
  // at every depth, while array order matters.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"1", "1.0", false},
      {"1", "1", true},
      {"-1", "-1", true},
      {"-1", "1", false},
      {"1.5", "1.5", true},
      {"{\"a\":1,\"b\":[1,2]}", "{\"b\":[1,2],\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":2}", false},
      {"{\"a\":1}", "{\"b\":1}", false},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2]", true},
      {"null", "null", true},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"b\"", false},
      {"true", "1", false},
      {"{\"a\":{\"x\":1,\"y\":2}}", "{\"a\":{\"y\":2,\"x\":1}}", true},
  };
  for (const auto& [a, b, equal] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_EQ(js::json_equal(Json::parse(a), Json::parse(b)), equal);
    // The swapped call catches a comparison that walks one side's members only and so misses an
    // extra member on the other.
    EXPECT_EQ(js::json_equal(Json::parse(b), Json::parse(a)), equal);
  }
  // A non-negative integer is one kind whichever C++ type built it.
  EXPECT_TRUE(js::json_equal(Json(int64_t{5}), Json(uint64_t{5})));
}

TEST(FieldDiffers, IsTrueForMissingOrUnequalMembers) {
  const Json map = Json::parse(R"({"speed": 1, "name": "a"})");
  EXPECT_FALSE(js::field_differs(map, "speed", Json(1)));
  // The stored 1 is an integer, so a floating-point 1.0 counts as a change.
  EXPECT_TRUE(js::field_differs(map, "speed", Json(1.0)));
  EXPECT_TRUE(js::field_differs(map, "name", Json("b")));
  // A missing member differs even from null.
  EXPECT_TRUE(js::field_differs(map, "missing", Json(nullptr)));
}

TEST(Member, FindsAnObjectsMemberAndNothingElse) {
  const Json object = Json::parse(R"({"a": null, "b": 2})");
  // A member holding null still yields a pointer; a null pointer means there is no such member.
  ASSERT_NE(js::member(object, "a"), nullptr);
  EXPECT_TRUE(js::member(object, "a")->is_null());
  EXPECT_EQ(*js::member(object, "b"), 2);
  EXPECT_EQ(js::member(object, "c"), nullptr);
  EXPECT_EQ(js::member(Json::parse(R"(["a"])"), "a"), nullptr);
  EXPECT_EQ(js::member(Json("a"), "a"), nullptr);
}

TEST(StringField, TrimsAndCapsStringsOnly) {
  const Json padded = Json("\u00a0\u00a0abc");
  EXPECT_EQ(js::string_field(&padded, 40), "abc");
  const Json number = Json(5);
  EXPECT_EQ(js::string_field(&number, 40), "");
  EXPECT_EQ(js::string_field(nullptr, 40), "");
  const Json long_text = Json(std::string(50, 'x'));
  EXPECT_EQ(js::string_field(&long_text, 40), std::string(40, 'x'));
  // The cap counts UTF-16 units after trimming and never splits a character.
  const Json emoji = Json("  ab\U0001F600c  ");
  // After trimming, "ab" takes two units and the emoji two more. A cap of 3 would cut through the
  // emoji, so it is dropped whole; a cap of 4 just fits it.
  EXPECT_EQ(js::string_field(&emoji, 3), "ab");
  EXPECT_EQ(js::string_field(&emoji, 4), "ab\U0001F600");
}

TEST(NonemptyString, KeepsTheTextUntrimmed) {
  const Json spaced = Json(" a ");
  EXPECT_EQ(js::nonempty_string(&spaced), " a ");
  const Json empty = Json("");
  EXPECT_EQ(js::nonempty_string(&empty), std::nullopt);
  const Json number = Json(1);
  EXPECT_EQ(js::nonempty_string(&number), std::nullopt);
}

TEST(NumberText, IsTheShortestRoundTripFormOfThePages) {
  // Exponents start at 1e21 and below 0.000001; between them the digits are written out, padded
  // with zeros where needed. Negative zero loses its sign here, although parsing keeps it.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {100, "100"},
      {-0.0, "0"},
      {1e21, "1e+21"},
      {1.2345678901234568e20, "123456789012345680000"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1234567890123.125, "1234567890123.125"},
      {std::nan(""), "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(js::number_text(value), text);
}

TEST(NowMs, IsWallClockMilliseconds) {
  const int64_t before = js::now_ms();
  // A count in seconds, or one that starts at boot, would fall far below this bound.
  EXPECT_GT(before, int64_t{1'600'000'000'000});
  // Equality is allowed because both calls can land in the same millisecond.
  EXPECT_GE(js::now_ms(), before);
}

}  // namespace
