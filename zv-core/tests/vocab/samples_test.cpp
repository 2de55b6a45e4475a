/*
 * Checks that the two sample decks load through the ordinary JSON import exactly as they are
 * written. parse_sample turns a file into cards, whose fronts are compared with the lists below in
 * order. The helpers then read the same file again, once as raw lines and once as a JSON tree, to
 * check its layout and to show that the import changed no text. What remains in each test is
 * particular to its deck, such as a part of speech at the start of each English back.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/import/parse_import.hpp"
#include "zv_core/vocab/json_decks.hpp"

namespace zv_core::json_decks {
namespace {

// The order counts as well as the words, and the list's size is the card count expected of the
// file. Adding, removing or moving a card in the sample needs the same edit here.
const std::vector<std::string> kEnglishFronts = {
    "abandon",       "abstract",      "accumulate", "acknowledge", "adequate",   "advocate",
    "alternative",   "ambiguous",     "anticipate", "apparent",    "arbitrary",  "assess",
    "assume",        "attribute",     "bias",       "capacity",    "coherent",   "coincide",
    "compensate",    "comprehensive", "consensus",  "consequence", "constrain",  "contradict",
    "controversial", "crucial",       "deliberate", "derive",      "distinct",   "diverse",
    "dominant",      "eliminate",     "emerge",     "emphasize",   "enhance",    "evaluate",
    "explicit",      "facilitate",    "fluctuate",  "fundamental", "hypothesis", "implement",
    "implicit",      "inevitable",    "inherent",   "initiative",  "integrate",  "interpret",
    "legitimate",    "maintain",      "notion",     "obscure",     "perceive",   "persistent",
    "preliminary",   "prevail",       "profound",   "reinforce",   "reluctant",  "subtle",
    "sustain",       "undermine",     "vulnerable", "whereas"};

// The knowledge test also looks up two of these cards by position, index 4 for the Pareto
// principle and 13 for the speed of light, so inserting a front earlier shifts those checks.
const std::vector<std::string> kKnowledgeFronts = {
    "艾宾浩斯遗忘曲线", "间隔重复",   "费曼学习法", "曝光效应",       "帕累托法则",   "机会成本",
    "沉没成本",         "幸存者偏差", "奥卡姆剃刀", "墨菲定律",       "边际效用递减", "勾股定理",
    "牛顿第二定律",     "光速",       "光合作用",   "DNA 的四种碱基", "TCP 三次握手", "进程与线程",
    "HTTP 404 / 500",   "二分查找",   "大 O 记号",  "复利",           "通货膨胀",     "文艺复兴"};

std::string read_sample(const std::string& file_name) {
  // ZV_SOURCE_DIR has to be a string literal for the path to join up at compile time. Binary mode
  // keeps the line ends as stored, which the line checks rely on.
  std::ifstream in(std::string(ZV_SOURCE_DIR "/zv-core/samples/") + file_name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

DeckCards parse_sample(const std::string& file_name) {
  auto parsed = json::parse_json(read_sample(file_name));
  // The message is built only when the check fails, so error() is not read on a good parse. The
  // test then goes on with a null value instead of stopping.
  EXPECT_TRUE(parsed.ok()) << file_name << ": " << parsed.error().message;
  return cards_from_json(parsed.value_or(Json()), file_name);
}

std::vector<std::string> fronts_of(const DeckCards& result) {
  std::vector<std::string> fronts;
  for (const auto& card : result.cards)
    fronts.emplace_back(card.front());
  return fronts;
}

// Lengths are counted in UTF-16 units and not in bytes: 光速 is 2 units long but takes 6 bytes in
// UTF-8, so size() would reject texts well within the cap.
void expect_within_caps(const library::Card& card) {
  EXPECT_LE(text::utf16_length(card.front()), kCardFrontCap) << card.front();
  EXPECT_LE(text::utf16_length(card.reading()), kCardReadingCap) << card.front();
  EXPECT_LE(text::utf16_length(card.back()), kCardBackCap) << card.front();
  EXPECT_LE(text::utf16_length(card.example()), kCardExampleCap) << card.front();
  EXPECT_LE(text::utf16_length(card.note()), kCardNoteCap) << card.front();
}

// Every text arrives as written: nothing to clean up and nothing cut to an ellipsis.
void expect_read_unchanged(const std::string& file_name, const DeckCards& result) {
  const auto value = json::parse_json(read_sample(file_name)).value_or(Json());
  const Json& cards = value.at("cards");
  // Cards are paired by position, so a dropped or merged card has to stop the loop. The assertion
  // leaves only this helper; the calling test carries on.
  ASSERT_EQ(cards.size(), result.cards.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    const auto& card = result.cards[i];
    // A key missing from the file reads as an empty text here, so the card's field has to be empty
    // as well.
    EXPECT_EQ(cards[i].value("back", ""), card.back()) << card.front();
    EXPECT_EQ(cards[i].value("example", ""), card.example()) << card.front();
    EXPECT_EQ(cards[i].value("note", ""), card.note()) << card.front();
  }
}

// The deck file form: the deck's own keys, then exactly one card object per line.
void expect_one_card_per_line(const std::string& file_name, size_t cards) {
  std::istringstream lines(read_sample(file_name));
  std::string line;
  size_t card_lines = 0;
  while (std::getline(lines, line)) {
    // Lines without a front key belong to the deck's own part and are passed over.
    if (line.find("\"front\"") == std::string::npos) continue;
    ++card_lines;
    EXPECT_TRUE(line.starts_with("    {\"front\": ")) << line;
    // The last card of the list has no comma after it.
    EXPECT_TRUE(line.ends_with("}") || line.ends_with("},")) << line;
  }
  // Two cards sharing a line would count once, so this catches them even when the line begins and
  // ends correctly.
  EXPECT_EQ(card_lines, cards) << file_name;
  const auto value = json::parse_json(read_sample(file_name)).value_or(Json());
  EXPECT_EQ(value.value("app", ""), "zorvane");
  EXPECT_EQ(value.value("version", 0), 1);
}

TEST(SampleDecks, EnglishWordsReadAsSixtyFourCardsInOrder) {
  const auto result = parse_sample("english-words.json");
  EXPECT_EQ(result.deck_name, "示例 · 考研英语核心词");
  EXPECT_EQ(fronts_of(result), kEnglishFronts);
  EXPECT_EQ(result.duplicates, 0u);
  EXPECT_EQ(result.beyond_cap, 0u);
  expect_one_card_per_line("english-words.json", kEnglishFronts.size());
  expect_read_unchanged("english-words.json", result);
  // The back opens with a part of speech; the example is a phrase using the word, then Chinese.
  const RE2 part_of_speech("^(?:n|v|adj|adv|conj)\\. \\S");
  for (const auto& card : result.cards) {
    expect_within_caps(card);
    EXPECT_TRUE(RE2::PartialMatch(card.back(), part_of_speech))
        << card.front() << ": " << card.back();
    // The example is lowered first so that a capital at the start of a sentence still matches.
    // This is a substring search, so assumes also counts as a use of assume.
    EXPECT_NE(text::to_lower(card.example()).find(card.front()), std::string::npos) << card.front();
    // One Chinese character anywhere in the example is enough to match.
    EXPECT_TRUE(RE2::PartialMatch(card.example(), parse_import::cjk_regex())) << card.front();
    EXPECT_TRUE(card.reading().empty() && card.note().empty() && !card.accent()) << card.front();
  }
}

TEST(SampleDecks, KnowledgeReadsAsTwentyFourCardsInOrder) {
  const auto result = parse_sample("knowledge.json");
  EXPECT_EQ(result.deck_name, "示例 · 知识点卡片");
  EXPECT_EQ(fronts_of(result), kKnowledgeFronts);
  EXPECT_EQ(result.duplicates, 0u);
  expect_one_card_per_line("knowledge.json", kKnowledgeFronts.size());
  expect_read_unchanged("knowledge.json", result);
  for (const auto& card : result.cards) {
    expect_within_caps(card);
    EXPECT_FALSE(card.back().empty()) << card.front();
    EXPECT_EQ(card.back().find('\n'), std::string::npos) << card.front();
    EXPECT_TRUE(card.reading().empty() && card.example().empty() && !card.accent()) << card.front();
  }
  // The comparison of fronts above does not stop the test when it fails, so the size is asserted
  // before cards 4 and 13 are read by index.
  ASSERT_EQ(result.cards.size(), kKnowledgeFronts.size());
  EXPECT_EQ(result.cards[4].back(), "约 80% 的结果来自 20% 的原因");
  EXPECT_EQ(result.cards[4].note(), "也叫二八定律");
  // The superscript digits and the spaces inside the numbers must come through the import
  // unchanged.
  EXPECT_EQ(result.cards[13].back(), "真空中约 3×10⁸ m/s");
  EXPECT_EQ(result.cards[13].note(), "精确值 299 792 458 m/s");
}

}  // namespace
}  // namespace zv_core::json_decks
