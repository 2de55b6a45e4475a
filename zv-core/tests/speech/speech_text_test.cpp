/*
 * Runs the rules that prepare card text for speech against speech_text.json: choosing a language,
 * tidying, splitting cards into parts, runs and example halves, and picking cue lines. Results are
 * flattened to lists of strings so they compare directly with the table. Two further tests pin the
 * Chinese-only and Japanese-only character sets and check that concurrent calls agree with a
 * single one.
 */
#include "zv_core/speech/speech_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "case_tables.hpp"
#include "test_files.hpp"
#include "zv_core/base/text.hpp"

namespace {

namespace speech_text = zv_core::speech_text;
using zv_core::Json;

const Json& speech_text_cases() {
  return zv_test::case_table("speech_text.json");
}

std::string text_of(const Json& value, const char* key) {
  // An absent key reads as empty text, so rows can leave out fields that do not matter. A key that
  // is present must hold a string.
  return value.contains(key) ? value[key].get<std::string>() : "";
}

speech_text::SpeechPartOptions options_of(const Json& value) {
  speech_text::SpeechPartOptions options;
  // The braces matter: value() returns the type of its default, so int64_t{60} reads the number as
  // 64 bits. The defaults here belong to the table's rows, which name just the options they
  // change.
  options.backChars = value.value("backChars", int64_t{60});
  options.withBack = value.value("withBack", false);
  options.withExample = value.value("withExample", false);
  options.withTranslation = value.value("withTranslation", false);
  options.repeatWord = value.value("repeatWord", int64_t{0});
  return options;
}

TEST(SpeechTextTable, CardLanguageByScript) {
  for (const Json& row : speech_text_cases()["language"]) {
    EXPECT_EQ(speech_text::card_language(text_of(row, "front"), text_of(row, "deck")),
              text_of(row, "lang"))
        << text_of(row, "front") << " in " << text_of(row, "deck");
  }
}

TEST(SpeechTextTable, TidyCollapsesAndCutsByCodeUnits) {
  for (const Json& row : speech_text_cases()["tidy"]) {
    // Unlike the texts, max has no default, so each row must give it.
    EXPECT_EQ(speech_text::tidy_text(text_of(row, "text"), row["max"].get<size_t>()),
              text_of(row, "out"));
  }
}

TEST(SpeechTextTable, PartsOfACard) {
  for (const Json& row : speech_text_cases()["parts"]) {
    const Json& card = row["card"];
    // Filled by position in the order front, reading, back, example. All are strings, so a swap
    // would compile.
    const speech_text::CardTexts texts{text_of(card, "front"), text_of(card, "reading"),
                                       text_of(card, "back"), text_of(card, "example")};
    std::vector<std::vector<std::string>> got;
    for (const auto& part :
         speech_text::speech_parts(texts, text_of(row, "deck"), options_of(row["options"])))
      got.push_back({part.role, part.text, part.lang});
    EXPECT_EQ(got, row["parts"].get<std::vector<std::vector<std::string>>>())
        << text_of(row, "name");
  }
}

TEST(SpeechTextTable, LanguageRuns) {
  for (const Json& row : speech_text_cases()["runs"]) {
    std::vector<std::vector<std::string>> got;
    for (const auto& run : speech_text::language_runs(text_of(row, "text"), text_of(row, "latin")))
      got.push_back({run.text, run.lang});
    EXPECT_EQ(got, row["runs"].get<std::vector<std::vector<std::string>>>())
        << text_of(row, "text");
  }
}

TEST(SpeechTextTable, ExampleSplit) {
  for (const Json& row : speech_text_cases()["example"]) {
    const auto split = speech_text::split_example(text_of(row, "text"), text_of(row, "lang"));
    EXPECT_EQ(split.source, text_of(row, "source")) << text_of(row, "text");
    EXPECT_EQ(split.translation, text_of(row, "translation")) << text_of(row, "text");
  }
}

TEST(SpeechTextTable, CueLines) {
  for (const Json& row : speech_text_cases()["cues"]) {
    const auto lines = speech_text::cue_lines(text_of(row, "text"));
    // Checked before front() and back(), which need at least one line; a row's count must
    // therefore be 1 or more.
    ASSERT_EQ(lines.size(), row["count"].get<size_t>());
    EXPECT_EQ(lines.front(), text_of(row, "first"));
    EXPECT_EQ(lines.back(), text_of(row, "last"));
  }
}

TEST(SpeechTextTable, PickCueNeverRepeatsTheLastOfSeveralLines) {
  for (const Json& row : speech_text_cases()["pickCue"]) {
    const auto lines = row["lines"].get<std::vector<std::string>>();
    const std::string last = row["last"].is_string() ? row["last"].get<std::string>() : "";
    // A null pointer says that no line came before, which an empty string could not express. The
    // string is a separate local so that the pointer stays valid during the call.
    const std::string* last_ptr = row["last"].is_string() ? &last : nullptr;
    EXPECT_EQ(speech_text::pick_cue(lines, last_ptr, row["r"].get<double>()), text_of(row, "cue"));
  }
}

TEST(HanSets, MembersAndSizesAsTheStandardsGive) {
  const std::string_view zh = speech_text::zh_only_text();
  const std::string_view ja = speech_text::ja_only_text();
  // Each character takes three bytes, so the sizes are 3 x 3433 = 10299 and 3 x 3025 = 9075.
  // Adding or removing a character changes both figures of its set.
  EXPECT_EQ(zh.size(), 10299u);
  EXPECT_EQ(ja.size(), 9075u);
  EXPECT_EQ(zv_core::text::char_count(zh), 3433u);
  EXPECT_EQ(zv_core::text::char_count(ja), 3025u);
  EXPECT_TRUE(zh.starts_with("丌专业丛东丝丢两严丧"));
  EXPECT_TRUE(zh.ends_with("龟"));
  EXPECT_TRUE(ja.starts_with("丗両並丱丼乂乕乗乢亀"));
  EXPECT_TRUE(ja.ends_with("龝"));
  size_t pos = 0;
  char32_t previous = 0;
  // next_code_point moves pos forward, which ends the loop. Strictly rising code points prove the
  // text sorted and free of duplicates, and the membership checks prove that no character in it is
  // also in the Japanese set.
  while (pos < zh.size()) {
    const char32_t c = zv_core::text::next_code_point(zh, pos);
    EXPECT_GT(c, previous);
    EXPECT_FALSE(speech_text::is_ja_only(c));
    EXPECT_TRUE(speech_text::is_zh_only(c));
    previous = c;
  }
  // A character common to both languages belongs to neither set.
  EXPECT_FALSE(speech_text::is_zh_only(U'的'));
  EXPECT_FALSE(speech_text::is_ja_only(U'的'));
}

// The segmenter is per thread and the sets are built once: parts from several threads at
// once must come out as from one.
TEST(SpeechText, PartsAgreeAcrossThreads) {
  const speech_text::CardTexts card{"动词", "", "动词する的尊敬语", ""};
  speech_text::SpeechPartOptions options;
  options.withBack = true;
  // Worked out on the main thread first, before the others start, as the result to compare with.
  const auto expected = speech_text::speech_parts(card, "zh-CN", options);
  std::vector<std::thread> threads;
  // Sized in advance so that the vector never reallocates while threads write; each writes its own
  // element and no lock is needed.
  std::vector<size_t> sizes(4, 0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The index is captured by value because the loop changes it. The card and options are shared
    // by reference, just read, and outlive the threads.
    threads.emplace_back(
        [&, i] { sizes[i] = speech_text::speech_parts(card, "zh-CN", options).size(); });
  }
  // The sizes may be read once all threads have finished.
  for (auto& thread : threads)
    thread.join();
  for (size_t size : sizes)
    EXPECT_EQ(size, expected.size());
  // Fixes the number itself, since equal but wrong counts would pass the loop above.
  EXPECT_EQ(expected.size(), 4u);
}

}  // namespace
