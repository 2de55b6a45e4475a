/*
 * Exercises the steps of explaining a selected word with literal input: loading the system prompt,
 * reading a request from JSON, building the user message, parsing the model's answer and naming a
 * word deck. Most expected values are complete strings, so wording, key order and white space are
 * pinned exactly. Each step is called on its own and nothing is sent anywhere; a changed prompt
 * text also needs its fixture changed.
 */
#include "zv_core/lookup/explain.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

using zv_core::Json;
namespace explain = zv_core::explain;

Json parse(std::string_view text) {
  // The literal must be valid JSON, because the result is unwrapped with value() and there is no
  // fallback.
  return zv_core::json::parse_json(text).value();
}

std::string read_fixture(const char* name) {
  // Binary mode keeps line endings as stored, which a byte-for-byte comparison needs. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(std::string(ZV_SOURCE_DIR "/tests/fixtures/lookup/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ExplainPrompt, SystemPromptMatchesTheGoldenFileByteForByte) {
  const std::string golden = read_fixture("system_prompt.txt");
  // Stops here when the fixture is missing, so the cause is not hidden behind a long text
  // difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(explain::system_prompt(explain::kNativeLanguage), golden);
}

TEST(ExplainRequest, ReadsAndCleansTheMessage) {
  // Cleaning differs by field: the term is trimmed and its inner runs of spaces become one, while
  // the title is only trimmed and keeps its two inner spaces. The newline and tab in the context
  // collapse to one space.
  const auto request = explain::read_request(
      parse(R"({"term":"  取り  出す ","book":{"title":"  吾輩は  猫 "},"lang":"ja-JP",)"
            R"("context":"a\n\tb"})"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->term, "取り 出す");
  EXPECT_EQ(request->sentence, "取り 出す");  // a missing sentence repeats the term
  EXPECT_EQ(request->book_title, "吾輩は  猫");
  EXPECT_EQ(request->lang, "ja-JP");
  EXPECT_EQ(request->context, "a b");
  // The ideographic space counts as white space, so this term is empty after cleaning and there is
  // no request. A number is not converted to text either.
  EXPECT_FALSE(explain::read_request(parse(R"({"term":" \u3000 "})")));
  EXPECT_FALSE(explain::read_request(parse(R"({"term":5})")));
  // A tag with an underscore is dropped, but the request itself still stands.
  EXPECT_EQ(explain::read_request(parse(R"({"term":"x","lang":"ja_JP"})"))->lang, "");
}

TEST(ExplainRequest, UserMessageLines) {
  // A context equal to the sentence adds nothing, so its line is left out; an empty title is
  // written as unknown.
  explain::ExplainRequest request{"猫", "猫がいる。", "", "zh-Hant-TW", "猫がいる。"};
  EXPECT_EQ(
      explain::build_user_message(request),
      "书名：（未知）\n这本书的语言：中文（繁体）\n所在句子：猫がいる。\n\n用户选中的内容：猫");
  // Here the language is empty and its line disappears, while the context differs from the
  // sentence and gets a line.
  request = {"cat", "A cat.", "Book", "", "Before. A cat. After."};
  EXPECT_EQ(explain::build_user_message(request),
            "书名：Book\n前后文（只用来理解语境）：Before. A cat. After.\n所在句子：A cat.\n\n"
            "用户选中的内容：cat");
}

TEST(ExplainRequest, LanguageNames) {
  // JA matches despite its case, lower-case zh-tw gets the plain Chinese name while zh-HK gets the
  // traditional one, and nl comes back as its own tag.
  const std::pair<const char*, const char*> names[] = {{"zh-Hant-TW", "中文（繁体）"},
                                                       {"zh-CN", "中文"},
                                                       {"zh-tw", "中文"},
                                                       {"zh-HK", "中文（繁体）"},
                                                       {"JA", "日语"},
                                                       {"en-US", "英语"},
                                                       {"nl", "nl"},
                                                       {"pt-BR", "葡萄牙语"}};
  for (const auto& [tag, name] : names)
    EXPECT_EQ(explain::language_name(tag), name) << tag;
}

TEST(ExplainAnswer, ProseAroundTheObjectIsIgnored) {
  const auto result = explain::parse_answer(
      "好的，下面是解释：\n{\"term\":\"\",\"meaning\":\" 猫 \",\"examples\":\"none\"}\n希望有帮助 "
      "}",
      "ねこ", "ja");
  EXPECT_FALSE(result);  // the last "}" is after the closing remark: not JSON
  const auto fine = explain::parse_answer(
      "好的，下面是解释：\n{\"term\":\"\",\"meaning\":\" 猫 "
      "\",\"examples\":\"none\"}\n希望有帮助。",
      "ねこ", "ja");
  ASSERT_TRUE(fine);
  // An empty term is replaced by the one asked for, absent fields become empty strings, and
  // examples of the wrong type become an empty array.
  EXPECT_EQ(zv_core::json::to_compact(*fine),
            R"({"term":"ねこ","reading":"","accent":"","partOfSpeech":"","meaning":"猫",)"
            R"("explanation":"","sentenceTranslation":"","examples":[]})");
}

TEST(ExplainAnswer, MeaningIsRequiredAndBracesMustBeInOrder) {
  EXPECT_FALSE(explain::parse_answer(R"({"term":"x"})", "x", ""));
  EXPECT_FALSE(explain::parse_answer("} {", "x", ""));
  EXPECT_FALSE(explain::parse_answer("no object", "x", ""));
  // Two objects: the text between the first "{" and the last "}" is not one value.
  EXPECT_FALSE(explain::parse_answer(R"({"meaning":"m"} or {"meaning":"n"})", "x", ""));
  // The brackets lie outside the first and last brace, so they are cut away and the single object
  // remains.
  EXPECT_TRUE(explain::parse_answer(R"([{"meaning":"m"}])", "x", ""));
}

TEST(ExplainAnswer, AccentOnlyForJapaneseOrUnknownBooks) {
  struct Case {
    const char* accent;
    const char* lang;
    const char* want;
  };
  const Case table[] = {{"-1", "ja", ""},         {"3", "ja-JP", "3"},    {"3", "en", ""},
                        {"3", "", "3"},           {"\" 2 \"", "JA", "2"}, {"\"-1\"", "ja", ""},
                        {"\"0,2\"", "ja", "0,2"}, {"true", "ja", ""},     {"\"x\"", "ja", ""}};
  for (const Case& c : table) {
    // The accent column is JSON source spliced in without quotes, so 3 arrives as a number and the
    // quoted rows as text.
    const auto result = explain::parse_answer(
        std::string(R"({"meaning":"m","accent":)") + c.accent + "}", "t", c.lang);
    ASSERT_TRUE(result) << c.accent;
    EXPECT_EQ((*result)["accent"], c.want) << c.accent << " " << c.lang;
  }
}

TEST(ExplainAnswer, AtMostThreeExamplesSkippingThoseWithoutText) {
  // The entries without usable text, B and "d", do not use up a place: a, c and e are kept and f
  // would be the fourth. The numeric translation of e becomes empty.
  const auto result = explain::parse_answer(
      R"({"meaning":"m","examples":[{"text":"a","translation":"A"},{"translation":"B"},)"
      R"({"text":"c"},"d",{"text":" e ","translation":5},{"text":"f"}]})",
      "t", "");
  ASSERT_TRUE(result);
  EXPECT_EQ(zv_core::json::to_compact((*result)["examples"]),
            R"([{"text":"a","translation":"A"},{"text":"c","translation":""},)"
            R"({"text":"e","translation":""}])");
}

TEST(ExplainAnswer, FieldsAreCutInUtf16Units) {
  std::string long_meaning;
  for (int i = 0; i < 300; ++i)
    long_meaning += "𠮷";
  // Each character takes two UTF-16 units and four UTF-8 bytes, so 300 of them make 600 units,
  // over the limit of 500. The cut leaves 1000 bytes.
  const auto result = explain::parse_answer(R"({"meaning":")" + long_meaning + R"("})", "t", "");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["meaning"].get<std::string>().size(), 250u * 4);  // 500 units, 250 chars
}

TEST(WordDeck, NamedAfterTheBook) {
  EXPECT_EQ(explain::make_deck_name(" \t "), "读书生词");
  EXPECT_EQ(explain::make_deck_name("  The   Cat "), "The Cat 生词");
  const std::string title(100, 'a');
  // The title is cut, not the suffix: 74 letters and the suffix's three characters give 77.
  EXPECT_EQ(explain::make_deck_name(title), std::string(74, 'a') + " 生词");
}

}  // namespace
