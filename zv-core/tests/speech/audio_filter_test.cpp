/*
 * Checks how audio records are turned into application names and sorted into counted and ignored
 * ones, mostly from rows of audio_filter.json. apps_of does the sorting; the tests also call the
 * helpers for paths, ignore text and the speech service directly. The last two tests cover turning
 * a JSON value into text and clipping it to a length.
 */
#include "zv_core/speech/audio_filter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_tables.hpp"
#include "test_files.hpp"

namespace {

using zv_core::Json;
namespace audio_filter = zv_core::audio_filter;
using Names = std::vector<std::string>;

const Json& audio_filter_cases() {
  return zv_test::case_table("audio_filter.json");
}

Names names_of(const Json& list) {
  return list.get<Names>();
}

// The name rule is reached through a single-record filter, the way the core meets it.
std::string name_of(const Json& record) {
  const audio_filter::AppNames names =
      audio_filter::apps_of(Json::array({record}), audio_filter::FilterOptions{}, false);
  // An empty string means the record was not counted, so rows for nameless records must expect an
  // empty name.
  return names.counted.empty() ? std::string() : names.counted.front();
}

TEST(AudioFilter, NamesRecordsByBundleOwnerOrProgram) {
  for (const Json& c : audio_filter_cases()["names"]) {
    EXPECT_EQ(name_of(c["record"]), c["name"].get<std::string>()) << c["record"].dump();
  }
}

TEST(AudioFilter, IgnoreTextGivesEachTrimmedNameOnce) {
  for (const Json& c : audio_filter_cases()["ignored"]) {
    EXPECT_EQ(audio_filter::ignored_apps(c["text"].get<std::string>()), names_of(c["names"]))
        << c["text"].dump();
  }
}

TEST(AudioFilter, CountsOtherApplicationsOnceAndSetsIgnoredAside) {
  for (const Json& c : audio_filter_cases()["apps"]) {
    const std::string ignore = c["ignore"].get<std::string>();
    audio_filter::FilterOptions options{.ignore = ignore,
                                        .own_pids = c["ownPids"].get<std::set<int64_t>>(),
                                        .playback_recently = c["playbackRecently"].get<bool>()};
    // Each row is run twice on the same records, once with system entries skipped and once
    // without. The key selects the matching pair of expected lists.
    for (const auto& [key, skip_system] : {std::pair{"sound", true}, std::pair{"mic", false}}) {
      const audio_filter::AppNames names =
          audio_filter::apps_of(c["records"], options, skip_system);
      EXPECT_EQ(names.counted, names_of(c[key]["counted"])) << c["note"] << " " << key;
      EXPECT_EQ(names.ignored, names_of(c[key]["ignored"])) << c["note"] << " " << key;
    }
  }
}

TEST(AudioFilter, PathRules) {
  // The outermost bundle wins, so the answer is B and not the nested C.
  EXPECT_EQ(audio_filter::outer_app("/a/B.app/C.app/x"), "B");
  // A bundle with nothing before its extension gives an empty name, and the search does not go on
  // to B.app.
  EXPECT_EQ(audio_filter::outer_app("/a/.app/B.app"), "");
  EXPECT_EQ(audio_filter::outer_app("/usr/bin/x"), "");
  // Trailing slashes are dropped before the last part is taken; a path of slashes alone has no
  // last part.
  EXPECT_EQ(audio_filter::base_name("/usr/bin/x//"), "x");
  EXPECT_EQ(audio_filter::base_name("//"), "");
  EXPECT_TRUE(audio_filter::is_speech_service(Json{{"path", "/x/corespeechd"}}));
  // The same program under ownerPath does not count: the check looks at the record's own path.
  EXPECT_FALSE(audio_filter::is_speech_service(Json{{"ownerPath", "/x/corespeechd"}}));
}

TEST(ValueText, OnlyTruthyValuesHaveText) {
  // The rules match JavaScript: falsy values give no text, arrays join with commas and show null
  // as nothing, and an object gets its generic label. This local table hides the function of the
  // same name.
  const std::pair<const char*, const char*> audio_filter_cases[] = {
      {R"("word")", "word"}, {"0", ""},
      {"false", ""},         {"null", ""},
      {R"("")", ""},         {"1.5", "1.5"},
      {"true", "true"},      {R"([1,null,"b"])", "1,,b"},
      {"1e21", "1e+21"},     {"{}", "[object Object]"},
  };
  for (const auto& [text, expected] : audio_filter_cases) {
    const Json value = Json::parse(text);
    EXPECT_EQ(audio_filter::value_text(&value), expected) << text;
  }
  // A null pointer is the case of no value at all, apart from a JSON null.
  EXPECT_EQ(audio_filter::value_text(nullptr), "");
}

TEST(ClipValueText, CollapsesWhiteSpaceAndCutsByCharacters) {
  struct Case {
    std::string text;
    size_t n;
    std::string expected;
  };
  // The limit includes the ellipsis: 30 characters with a limit of 10 keep nine and add it. Text
  // that fits exactly is left whole, and a limit of 0 still yields the ellipsis.
  const Case audio_filter_cases[] = {
      {"  a \t\n  b  ", 10, "a b"},
      {"abcdefghijklmnopqrstuvwxyz0123", 10, "abcdefghi…"},
      {"abc", 0, "…"},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
      // Characters, not UTF-16 units: four of them fit in four.
      {"𠮷𠮷𠮷𠮷", 4, "𠮷𠮷𠮷𠮷"},
      {"𠮷𠮷𠮷𠮷𠮷", 4, "𠮷𠮷𠮷…"},
      // U+3000 and U+FEFF are white space for the pages; U+0085 is not.
      {"\u3000a\uFEFFb\u0085", 10, "a b\u0085"},
  };
  for (const Case& c : audio_filter_cases) {
    const Json value = c.text;
    EXPECT_EQ(audio_filter::clip_value_text(&value, c.n), c.expected) << c.text;
  }
  const Json number = 12345.5;
  // The number becomes text before it is cut: seven characters with a limit of 5 leave four and
  // the ellipsis.
  EXPECT_EQ(audio_filter::clip_value_text(&number, 5), "1234…");
  EXPECT_EQ(audio_filter::clip_value_text(nullptr, 5), "");
}

}  // namespace
