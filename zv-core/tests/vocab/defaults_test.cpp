/*
 * Checks how settings are sanitized, written as JSON, saved and loaded again, mostly against a
 * case table read from settings.json. A table case is expanded, sanitized and turned back into
 * compact JSON, and that text is compared with the table's defaults after the expected changes are
 * laid over them. Because text is compared, the order of the keys and the spelling of the numbers
 * count as well as the values. The SettingsFile tests save through a file store into a temporary
 * folder of their own and then load from it.
 */
#include "zv_core/vocab/defaults.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_tables.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"

namespace zv_core {
namespace {

namespace fs = std::filesystem;
using defaults::Settings;

// The case table shared with the page twin's tests.
const Json& table() {
  return zv_test::case_table("settings.json");
}

// {"$text": [[piece, count], ...]} stands for a long text the table cannot spell out.
Json expand(const Json& value) {
  if (!value.is_object() || !value.contains("$text")) return value;
  std::string text;
  // Each piece is repeated count times and the results are joined: [["ab", 2], ["c", 1]] gives
  // "ababc".
  for (const auto& part : value["$text"]) {
    for (int i = 0; i < part[1].get<int>(); ++i)
      text += part[0].get<std::string>();
  }
  return Json(text);
}

Json expand_members(const Json& object) {
  Json out = Json::object();
  for (const auto& [key, value] : object.items())
    out[key] = expand(value);
  return out;
}

Json defaults_with(const Json& overrides) {
  Json expected = table()["defaults"];
  // Kept in a variable because items() only refers to its object: looping over the items() of a
  // temporary could read a destroyed value.
  const Json expanded = expand_members(overrides);
  // Assigning to a key that is already there keeps its place, so the result has the order of the
  // defaults. A key the defaults lack would land at the end.
  for (const auto& [key, value] : expanded.items())
    expected[key] = value;
  return expected;
}

// Comparing this text is stricter than comparing values: it also tells the order of the keys, and
// 6 from 6.0.
std::string compact(const Settings& settings) {
  return json::to_compact(defaults::settings_json_value(settings));
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Settings all_changed_settings() {
  for (const auto& item : table()["cases"]) {
    if (item["name"] == "every key changed to another valid value is kept") {
      return defaults::sanitize_settings(item["input"]);
    }
  }
  // Renaming the case in the table ends here, instead of letting the callers go on with settings
  // that were not changed.
  throw std::runtime_error("case missing");
}

TEST(SettingsDefaults, DefaultBuiltSettingsAreTheTableDefaultsInOrder) {
  EXPECT_EQ(compact(Settings{}), json::to_compact(table()["defaults"]));
  EXPECT_EQ(defaults::sanitize_settings(Json::object()), Settings{});
}

TEST(SettingsDefaults, CueTextDefaultIsTheCueLinesJoined) {
  std::string joined;
  for (const auto cue : defaults::DEFAULT_CUES) {
    // The break goes between cues only: the cues "a" and "b" give "a\nb", with no break at the
    // end.
    if (!joined.empty()) joined += '\n';
    joined += cue;
  }
  EXPECT_EQ(Settings{}.cueText, joined);
}

TEST(SettingsSanitizer, NonObjectInputGivesEveryDefault) {
  for (const auto& input : table()["nonObjects"]) {
    SCOPED_TRACE(input.dump());
    EXPECT_EQ(defaults::sanitize_settings(input), Settings{});
  }
}

TEST(SettingsSanitizer, TableCases) {
  for (const auto& item : table()["cases"]) {
    SCOPED_TRACE(item["name"].get<std::string>());
    const Settings sanitized = defaults::sanitize_settings(expand_members(item["input"]));
    EXPECT_EQ(compact(sanitized), json::to_compact(defaults_with(item["expect"])));
  }
}

TEST(SettingsSanitizer, NumbersBeyondTheBoundsAreClamped) {
  for (const auto& bound : table()["bounds"]) {
    const std::string key = bound["key"].get<std::string>();
    SCOPED_TRACE(key);
    // A braced pair that starts with a string becomes a JSON object, so this input has one member,
    // and the other settings take their defaults.
    const Json low = defaults::settings_json_value(defaults::sanitize_settings({{key, -1e9}}));
    const Json high = defaults::settings_json_value(defaults::sanitize_settings({{key, 1e9}}));
    EXPECT_EQ(json::to_compact(low[key]), json::to_compact(bound["min"]));
    EXPECT_EQ(json::to_compact(high[key]), json::to_compact(bound["max"]));
  }
}

TEST(SettingsSanitizer, ChoicesKeepEachAllowedValueOnly) {
  const Json& defaults_object = table()["defaults"];
  for (const auto& [key, allowed] : table()["choices"].items()) {
    SCOPED_TRACE(key);
    for (const auto& value : allowed) {
      const Json out = defaults::settings_json_value(defaults::sanitize_settings({{key, value}}));
      EXPECT_EQ(out[key], value);
      // One trailing space is enough to make a choice invalid: choices are not trimmed before they
      // are compared.
      const Json padded = Json(value.get<std::string>() + " ");
      const Json fallback =
          defaults::settings_json_value(defaults::sanitize_settings({{key, padded}}));
      EXPECT_EQ(fallback[key], defaults_object[key]);
    }
  }
}

TEST(SettingsSanitizer, NonFiniteNumbersGiveTheDefault) {
  // Built here rather than in the table, as JSON text has no way to write NaN or infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Settings sanitized =
      defaults::sanitize_settings({{"intervalSec", nan}, {"opacity", inf}, {"speed", -inf}});
  EXPECT_EQ(sanitized.intervalSec, 6);
  EXPECT_EQ(sanitized.opacity, 0.85);
  // Minus infinity is not clamped to a minimum; it falls back to the default like the other two.
  EXPECT_EQ(sanitized.speed, 70);
}

TEST(Accelerator, PatternCompilesOnceAndMatchesWholeTexts) {
  ASSERT_TRUE(defaults::accelerator_regex().ok()) << defaults::accelerator_regex().error();
  // The same address both times shows that the calls share one compiled pattern.
  EXPECT_EQ(&defaults::accelerator_regex(), &defaults::accelerator_regex());
  const Json& texts = table()["accelerators"];
  for (const auto& text : texts["match"]) {
    SCOPED_TRACE(text.get<std::string>());
    EXPECT_TRUE(RE2::FullMatch(text.get<std::string>(), defaults::accelerator_regex()));
    EXPECT_EQ(defaults::shortcut_or_default({{"k", text}}, "k", "fallback"), text);
  }
  for (const auto& text : texts["noMatch"]) {
    SCOPED_TRACE(text.get<std::string>());
    EXPECT_FALSE(RE2::FullMatch(text.get<std::string>(), defaults::accelerator_regex()));
    EXPECT_EQ(defaults::shortcut_or_default({{"k", text}}, "k", "fallback"), "fallback");
  }
}

TEST(SettingsWriters, RealsAreWholeIntegersOrShortestDecimals) {
  const Json object = defaults::settings_json_value(Settings{});
  EXPECT_TRUE(object["intervalSec"].is_number_unsigned());
  EXPECT_TRUE(object["speakRate"].is_number_unsigned());
  EXPECT_TRUE(object["opacity"].is_number_float());
  EXPECT_TRUE(object["speed"].is_number_unsigned());
  const std::string text = compact(Settings{});
  // The comma after the number matters: it rules out 6.0 and 6.5, which would also start with 6.
  EXPECT_NE(text.find("\"intervalSec\":6,"), std::string::npos);
  EXPECT_NE(text.find("\"speakRate\":1,"), std::string::npos);
  EXPECT_NE(text.find("\"bookSpacing\":0.06,"), std::string::npos);
}

TEST(SettingsWriters, ShortcutSettingNamesOnlyTheFiveShortcutKeys) {
  const Settings settings = all_changed_settings();
  EXPECT_EQ(defaults::shortcut_setting(settings, "shortcutToggle"), "");
  EXPECT_EQ(defaults::shortcut_setting(settings, "shortcutFamiliar"), "CommandOrControl+Shift+F12");
  // The digit is Arabic-Indic, not ASCII, and has come through sanitizing unchanged, so the
  // accepted digits are not only 0 to 9.
  EXPECT_EQ(defaults::shortcut_setting(settings, "shortcutBookToggle"), "Alt+F١");
  EXPECT_EQ(defaults::shortcut_setting(settings, "shortcutBookBack"), "Super+Left");
  EXPECT_EQ(defaults::shortcut_setting(settings, "shortcutBookForward"), "Super+Right");
  EXPECT_EQ(defaults::shortcut_setting(settings, "enabled"), "");
  EXPECT_EQ(defaults::shortcut_setting(settings, "cueText"), "");
}

TEST(SettingsWriters, APatchOfOneKeyChangesOnlyThatKeyInTheMap) {
  const Json before = defaults::settings_map(Settings{});
  Json merged = before;
  merged["fontSize"] = 30;
  const Json after = defaults::settings_map(defaults::sanitize_settings(merged));
  std::vector<std::string> changed;
  for (const auto& [key, value] : before.items()) {
    if (js::field_differs(after, key, value)) changed.push_back(key);
  }
  EXPECT_EQ(changed, std::vector<std::string>{"fontSize"});
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which then holds the
    // real folder name.
    std::string pattern = (fs::temp_directory_path() / "zv-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Marks the store dirty and saves at once, without waiting out the 300 ms. A failed assertion
  // ends only this helper, not the test that called it.
  static void write(const fs::path& path, const Settings& settings) {
    store::FileStore file = store::make_store(path, true);
    store::mark_dirty(file, store::Millis(300), store::Clock::now());
    store::save_store(file, [&] { return defaults::settings_json_value(settings); });
    ASSERT_FALSE(file.dirty);
  }

  fs::path folder_;
};

TEST_F(SettingsFile, FreshFolderGivesDefaultsAndAPrettyFileWithTheKeysInOrder) {
  // The folders above the file do not exist yet. Loading must cope with that, and saving must
  // create them.
  const fs::path path = folder_ / "data" / "Zorvane" / "settings.json";
  const Settings loaded = defaults::load_settings(path);
  EXPECT_EQ(loaded, Settings{});
  write(path, loaded);

  const std::string bytes = read_bytes(path);
  EXPECT_TRUE(bytes.starts_with("{\n  \"enabled\": true,\n  \"target\": \"screen\",\n"));
  EXPECT_TRUE(bytes.ends_with(",\n  \"shortcutBookForward\": \"Control+Alt+.\"\n}"));
  // 59 keys and 2 braces make 61 lines, hence 60 line breaks, with none after the last brace.
  // Breaks inside cueText are escaped and do not count.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 60);  // one key per line
  const auto parsed = json::parse_json(bytes);
  ASSERT_TRUE(parsed.ok());
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items())
    keys.push_back(key);
  std::vector<std::string> expected;
  for (const auto& [key, value] : table()["defaults"].items())
    expected.push_back(key);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(keys.size(), 59u);
}

TEST_F(SettingsFile, WriteThenLoadRoundTripsByteForByte) {
  const Settings changed = all_changed_settings();
  const fs::path first = folder_ / "settings.json";
  const fs::path second = folder_ / "again" / "settings.json";
  write(first, changed);
  const Settings loaded = defaults::load_settings(first);
  EXPECT_EQ(loaded, changed);
  write(second, loaded);
  EXPECT_EQ(read_bytes(second), read_bytes(first));
}

TEST_F(SettingsFile, HalfWrittenFileGivesDefaultsAndIsSetAside) {
  const fs::path path = folder_ / "settings.json";
  // The temporary stream is closed at the end of this statement, so the load sees the whole text.
  // It stops before the closing brace, and the enabled value that could still be read is not
  // rescued: the result is the plain defaults.
  std::ofstream(path) << "{\n  \"enabled\": false,\n  \"speed\": 9";
  EXPECT_EQ(defaults::load_settings(path), Settings{});
  EXPECT_FALSE(fs::exists(path));
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(folder_))
    backups += entry.path().filename().string().starts_with("settings.json.corrupt-");
  EXPECT_EQ(backups, 1);
}

TEST(ResultBuilders, WholeNumbersKeepTheirSignKindAndInsertionOrder) {
  Json object = Json::object();
  defaults::put_int_field(object, "b", -5);
  defaults::put_int_field(object, "a", 7);
  defaults::put_uint_field(object, "c", 18446744073709551615ULL);
  object["d"] = nullptr;
  defaults::put_int(object["d"], 0);
  EXPECT_EQ(json::to_compact(object), R"({"b":-5,"a":7,"c":18446744073709551615,"d":0})");
  // is_number_integer is true for unsigned values too, so the second test is what shows that -5 is
  // stored as signed.
  EXPECT_TRUE(object["b"].is_number_integer() && !object["b"].is_number_unsigned());
  EXPECT_TRUE(object["a"].is_number_unsigned());
}

TEST(ResultBuilders, ValueForwardsFollowTheNumberRule) {
  EXPECT_TRUE(defaults::number_value(3.0).is_number_unsigned());
  // Negative zero is stored as a plain unsigned 0, and NaN, which JSON cannot hold, becomes null.
  EXPECT_TRUE(defaults::number_value(-0.0).is_number_unsigned());
  EXPECT_TRUE(defaults::number_value(0.5).is_number_float());
  EXPECT_TRUE(defaults::number_value(std::nan("")).is_null());
  EXPECT_EQ(defaults::string_value("设置"), Json("设置"));
}

}  // namespace
}  // namespace zv_core
