#include "zv_core/vocab/json_decks.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "case_tables.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::json_decks {
namespace {

const Json& json_deck_cases(std::string_view section) {
  return zv_test::case_table("import.json").at(std::string(section));
}
// The card as the case table writes it: empty fields and a missing accent left out.
Json deck_card_json(const library::Card& card) {
  Json json = Json::object();
  const auto put = [&](const char* key, std::string_view value) {
    if (!value.empty()) json[key] = std::string(value);
  };
  put("front", card.front());
  put("reading", card.reading());
  put("back", card.back());
  put("example", card.example());
  put("note", card.note());
  if (card.accent()) json["accent"] = std::string(*card.accent());
  EXPECT_EQ(card.id(), "") << "cards come without ids";
  return json;
}

Json cards_json(const std::vector<library::Card>& cards) {
  Json list = Json::array();
  for (const auto& card : cards)
    list.push_back(deck_card_json(card));
  return list;
}

std::string text_of(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  return found == entry.end() ? std::string() : found->get<std::string>();
}

TEST(FlattenValue, EveryKindOfValue) {
  for (const auto& entry : json_deck_cases("flatten")) {
    EXPECT_EQ(flatten_value(entry.at("value")), entry.at("text").get<std::string>())
        << entry.at("value").dump();
  }
}

TEST(CardsFromJson, CaseTable) {
  for (const auto& entry : json_deck_cases("cards")) {
    const std::string title = entry.at("title").get<std::string>();
    const Json input = entry.contains("inputText")
                           ? *json::parse_json(entry.at("inputText").get<std::string>())
                           : entry.at("input");
    const std::string text = entry.contains("inputText") ? entry.at("inputText").get<std::string>()
                                                         : json::to_compact(entry.at("input"));
    // The tree and its text, walked where it lies, give the same cards.
    for (const DeckCards& result : {cards_from_json(input, text_of(entry, "fileName")),
                                    cards_from_json_text(text, text_of(entry, "fileName"))}) {
      EXPECT_EQ(cards_json(result.cards).dump(), entry.at("cards").dump()) << title;
      EXPECT_EQ(result.deck_name, text_of(entry, "deckName")) << title;
      EXPECT_EQ(result.duplicates, entry.value("duplicates", 0u)) << title;
      EXPECT_EQ(result.beyond_cap, 0u) << title;
      EXPECT_EQ(result.format, "json");
      EXPECT_FALSE(result.delimiter);
    }
  }
}

struct CapCase {
  const char* field;
  size_t cap;
  library::CardField role;
};

TEST(CardsFromJson, LongTextsEndWithAnEllipsisWithinTheirCap) {
  using library::CardField;
  const CapCase fields[] = {{"word", 200, CardField::front},
                            {"reading", 200, CardField::reading},
                            {"meaning", 2000, CardField::back},
                            {"example", 1000, CardField::example},
                            {"note", 2000, CardField::note}};
  for (const auto& field : fields) {
    Json card = {{"word", "w"}};
    card[field.field] = std::string(field.cap + 1, 'x');
    const auto over = cards_from_json(Json::array({card}), "");
    ASSERT_EQ(over.cards.size(), 1u);
    EXPECT_EQ(over.cards[0].text(field.role), std::string(field.cap - 1, 'x') + "…") << field.field;

    card[field.field] = std::string(field.cap, 'x');
    const auto at_cap = cards_from_json(Json::array({card}), "");
    EXPECT_EQ(at_cap.cards[0].text(field.role), std::string(field.cap, 'x')) << field.field;
  }
}

TEST(CardsFromJson, CapNeverSplitsACharacter) {
  // 198 letters, an emoji of two UTF-16 units and one more letter: 201 units. Keeping 199
  // units would cut the emoji in half, so it goes whole.
  const std::string front = std::string(198, 'a') + "\U0001F600" + "b";
  const auto result = cards_from_json(Json::array({front}), "");
  ASSERT_EQ(result.cards.size(), 1u);
  EXPECT_EQ(result.cards[0].front(), std::string(198, 'a') + "…");
  EXPECT_LE(text::utf16_length(result.cards[0].front()), 200u);
}

Json numbered_words(size_t count) {
  Json list = Json::array();
  for (size_t i = 0; i < count; ++i)
    list.push_back("w" + std::to_string(i));
  return list;
}

TEST(CardsFromJson, KeepsFiftyThousandCardsAndCountsTheRest) {
  for (const bool from_text : {false, true}) {
    const auto read = [&](const Json& value, std::string_view name) {
      return from_text ? cards_from_json_text(json::to_compact(value), name)
                       : cards_from_json(value, name);
    };
    const auto exactly = read(numbered_words(kMaxCardsPerImport), "");
    EXPECT_EQ(exactly.cards.size(), kMaxCardsPerImport);
    EXPECT_EQ(exactly.beyond_cap, 0u);

    // A card repeated after the limit is a duplicate, not a card past it.
    Json list = numbered_words(kMaxCardsPerImport);
    list.push_back("w0");
    list.push_back("new");
    list.push_back("w1");
    list.push_back("newer");
    const auto over = read(list, "");
    EXPECT_EQ(over.cards.size(), kMaxCardsPerImport);
    EXPECT_EQ(over.beyond_cap, 2u);
    EXPECT_EQ(over.duplicates, 2u);
    EXPECT_EQ(over.cards.back().front(), "w49999");

    Json first = {{"cards", numbered_words(kMaxCardsPerImport)}};
    Json second = {{"cards", Json::array({"extra"})}};
    const auto decks = read({{"decks", Json::array({first, second})}}, "big.json");
    EXPECT_EQ(decks.cards.size(), kMaxCardsPerImport);
    EXPECT_EQ(decks.beyond_cap, 1u);
    EXPECT_EQ(decks.deck_name, "big");
  }
}

// A repeat is a card of the same front and back as one before it: the same front with another
// back is a card of its own. Thousands of cards from small pools make many repeats of each kind.
TEST(CardsFromJson, ARepeatHasTheFrontAndTheBackOfACardBeforeIt) {
  std::mt19937 random(5);
  Json list = Json::array();
  std::vector<std::pair<std::string, std::string>> expected;
  std::set<std::pair<std::string, std::string>> seen;
  for (int i = 0; i < 6000; ++i) {
    std::string front = "w" + std::to_string(random() % 900);
    std::string back = random() % 3 == 0 ? "" : "m" + std::to_string(random() % 4);
    list.push_back(Json{{"front", front}, {"back", back}});
    if (seen.emplace(front, back).second) expected.emplace_back(front, back);
  }
  const DeckCards read = cards_from_json_text(json::to_compact(list), "");
  std::vector<std::pair<std::string, std::string>> kept;
  for (const library::Card& card : read.cards)
    kept.emplace_back(card.front(), card.back());
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(read.duplicates, 6000 - expected.size());
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i)
    out.append(piece);
  return out;
}

// A file nested as deep as the reader lets through is walked whole.
TEST(CardsFromJson, DeeplyNestedInputIsWalked) {
  // Two levels a step in the decks, two more around the deepest value.
  constexpr size_t kDepth = json::kMaxNesting / 2 - 2;
  // The outer array is the card list; its one item nests the field values kDepth deep.
  const auto nested_field =
      json::parse_json(repeated("[", kDepth + 1) + "[\"x\", \"y\"]" + repeated("]", kDepth + 1));
  ASSERT_TRUE(nested_field.ok());
  const auto field = cards_from_json(*nested_field, "");
  ASSERT_EQ(field.cards.size(), 1u);
  EXPECT_EQ(field.cards[0].front(), "x；y");

  const auto nested_decks =
      json::parse_json(repeated("{\"decks\": [", kDepth) + R"({"name": "A", "cards": ["z"]}, "w")" +
                       repeated("]}", kDepth));
  ASSERT_TRUE(nested_decks.ok());
  const auto decks = cards_from_json(*nested_decks, "");
  ASSERT_EQ(decks.cards.size(), 1u);
  EXPECT_EQ(decks.cards[0].front(), "z");
  EXPECT_EQ(decks.deck_name, "");
}
// A meaning as the block rules read it: no-break and ideographic spaces made plain, NULs dropped,
// trimmed, every run of blanks one space, every run of three or more line breaks two. The rules
// are applied here one after the other, as patterns; the reading applies them in one pass in
// place, which must come to the same text for every mix of those characters.
std::string block_by_patterns(std::string text) {
  RE2::GlobalReplace(&text, "\u00a0|\u3000", " ");
  RE2::GlobalReplace(&text, std::string("\\x00"), "");
  text = std::string(text::trim(text));
  RE2::GlobalReplace(&text, "[ \\t]+", " ");
  RE2::GlobalReplace(&text, "\\n{3,}", "\n\n");
  return text;
}

TEST(CardsFromJson, BlankRunsAndLineBreaksFoldAsTheRulesSayInEveryMix) {
  const std::string pieces[] = {
      " ", "\t", "\n", "a", "\u00a0", "\u3000", std::string("\0", 1), "\u00e9", "\r", "\u2028"};
  std::mt19937 random(54);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 14); n > 0; --n)
      text += pieces[random() % std::size(pieces)];
    const auto read = cards_from_json(Json::array({Json{{"word", "w"}, {"meaning", text}}}), "");
    ASSERT_EQ(read.cards.size(), 1u);
    EXPECT_EQ(read.cards[0].back(), block_by_patterns(text)) << json::to_compact(Json(text));
  }
}

// The reading rule as patterns: "[" 1 to 60 characters "]" or "/" 1 to 59 "/" (the first no
// blank), blanks, then the rest; the reading only when it is written in transcription characters
// and is no part-of-speech mark. The reading scans the back once; it must agree on every mix.
std::pair<std::string, std::string> reading_by_patterns(const std::string& back) {
  static const RE2 split(text::with_space_class(
      {"^(\\[[^\\]]{1,60}\\]|/[^/", "][^/]{0,58}/)[", "]+([^", "](?s:.*))$"}));
  static const RE2 transcription(
      "^[\\[/][A-Za-z\\x{C0}-\\x{24F}\\x{250}-\\x{2FF}\\x{300}-\\x{36F}\\x{370}-\\x{3FF} "
      ".,'’()\\-:]+[\\]/]$");
  static const RE2 part_of_speech("^[\\[/][A-Za-z]{1,6}\\.[\\]/]$");
  std::string reading;
  std::string rest;
  if (!RE2::FullMatch(back, split, &reading, &rest) || !RE2::FullMatch(reading, transcription) ||
      RE2::FullMatch(reading, part_of_speech)) {
    return {"", back};
  }
  return {reading, rest};
}

TEST(CardsFromJson, AReadingComesOffTheBackAsThePatternsSayInEveryMix) {
  // Characters on both sides of each class's edge, the marks, and blanks of both widths.
  const std::string inside[] = {"a",      "ə",      "ˈ",      ".", "’",      " ", "\u00bf",
                                "\u00c0", "\u03ff", "\u0400", "/", "]",      "[", "放",
                                "\u3000", "-",      ":",      "Z", "\u2018", "'", "\t"};
  const std::string after[] = {" ", "\n", "v. ", "放弃", "\u3000", "\u00a0", "[", "/", "x", "]"};
  std::mt19937 random(57);
  for (int round = 0; round < 30000; ++round) {
    std::string back = random() % 2 == 0 ? "[" : "/";
    switch (random() % 3) {
      case 0:  // letters and a dot, as a part-of-speech mark is written
        back += std::string(random() % 9, 'n') + ".";
        break;
      case 1:  // one character many times, about each length limit
        for (int n = static_cast<int>(random() % 64), pick = static_cast<int>(random() % 2); n > 0;
             --n)
          back += pick == 0 ? "a" : "ə";
        break;
      default:
        for (int n = static_cast<int>(random() % 7); n > 0; --n)
          back += inside[random() % std::size(inside)];
    }
    if (random() % 4 != 0) back += back.front() == '[' ? "]" : "/";
    for (int n = static_cast<int>(random() % 4); n > 0; --n)
      back += after[random() % std::size(after)];
    // The same back under a front that never has its reading split: the back as cleaned.
    const std::optional<ParsedCard> plain = normalize_card({.front = "词", .back = back});
    const std::optional<ParsedCard> card = normalize_card({.front = "word", .back = back});
    ASSERT_TRUE(plain && card);
    const auto [reading, rest] = reading_by_patterns(plain->back);
    EXPECT_EQ(card->reading, reading) << json::to_compact(Json(back));
    EXPECT_EQ(card->back, rest) << json::to_compact(Json(back));
  }
}

TEST(CardsFromJson, ADeckWithoutANameIsNamedAfterItsFileAsThePatternsSay) {
  const std::string names[] = {
      "deck.json",       "words.JSON",     "a/b/deck.txt", "folder\\deck.csv",
      "archive.tar.gz",  "no extension",   ".json",        "deck.",
      "deck.j-s",        " spaced .json ", "词汇表.json",  "line one/x\nline two/y.json",
      "a\u2028b/c.json", "x.json\ny.txt",  "dir/",         "v1.2.3",
      "名.词",           "a\\b/c\\d.e1"};
  for (const std::string& name : names) {
    std::string by_patterns = name;
    RE2::Replace(&by_patterns, "^[^\\n\\r\\x{2028}\\x{2029}]*[\\\\/]", "");
    RE2::Replace(&by_patterns, "\\.([A-Za-z0-9]+)$", "");
    const DeckCards read = cards_from_json(Json::array({"word"}), name);
    EXPECT_EQ(read.deck_name, text::trim(by_patterns)) << json::to_compact(Json(name));
  }
}

}  // namespace
}  // namespace zv_core::json_decks
