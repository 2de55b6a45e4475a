/*
 * Checks that a Card, which packs its texts into one block with offsets, gives each text back
 * unchanged. Two helpers convert between a card and a plain array of strings, so a whole card can
 * be compared at once. The cases cover construction, copying, moving, setters that rebuild the
 * block, and cards made from a draft.
 */
#include "zv_core/vocab/card.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

namespace zv_core {
namespace {

using library::Card;
using library::CardField;

using Texts = std::array<std::string, library::kCardFields>;

Texts card_texts_of(const Card& card) {
  Texts texts;
  for (size_t i = 0; i < texts.size(); ++i)
    texts[i] = std::string(card.text(static_cast<CardField>(i)));
  return texts;
}

Card card_of(const Texts& t) {
  // The array cannot say that an accent is absent, so an empty string stands for it.
  return Card(t[0], t[1], t[2], t[3], t[4], t[5],
              t[6].empty() ? std::nullopt : std::optional<std::string_view>(t[6]));
}

// Totals on both sides of each offset width, texts outside the BMP and empty texts between full
// ones: every text must come back as given, whatever width the block chose.
TEST(CompactCard, KeepsEveryTextAcrossOffsetWidths) {
  const std::string long_back(2000 * 3, 'b');
  const std::string long_example(1000 * 3, 'e');
  const std::string long_note(60'000, 'n');
  // The totals are chosen by size: id3 has 3 + 250 + 1 = 254 bytes and id4 has 255, id5 has 9016,
  // and id6 has 69011, more than 16 bits can count.
  const Texts cases[] = {
      {"", "", "", "", "", "", ""},
      {"id1", "word", "ことば", "n. 单词", "a \"quoted\" word", "note", "0,2"},
      {"id2", "𠮷", "", "😀 back", "", "", ""},
      {"id3", std::string(250, 'f'), "", "", "", "", "3"},
      {"id4", std::string(251, 'f'), "", "", "", "", "3"},
      {"id5", "front", "reading", long_back, long_example, "", "1"},
      {"id6", "front", "", long_back, long_example, long_note, "2,0"},
  };
  for (const Texts& texts : cases) {
    const Card card = card_of(texts);
    EXPECT_EQ(card_texts_of(card), texts) << texts[0];
    EXPECT_EQ(card.accent().has_value(), !texts[6].empty()) << texts[0];
  }
}

TEST(CompactCard, DefaultCardHoldsEmptyTexts) {
  const Card card;
  EXPECT_EQ(card_texts_of(card), Texts{});
  EXPECT_EQ(card.accent(), std::nullopt);
  // Copying must also work for a card that was never given a text.
  EXPECT_EQ(Card(card), card);
}

TEST(CompactCard, CopiesAreIndependent) {
  Card original("c1", "front", "", "back", "", "", "1");
  Card copy = original;
  // Changing the copy must leave the original as it was, and the copy's other fields must survive
  // the change.
  copy.set(CardField::front, "changed");
  EXPECT_EQ(original.front(), "front");
  EXPECT_EQ(copy.front(), "changed");
  EXPECT_EQ(copy.id(), "c1");
  EXPECT_EQ(copy.back(), "back");
  // Assignment replaces texts that are already there, unlike the copy made above.
  original = copy;
  EXPECT_EQ(original, copy);
  Card moved = std::move(copy);
  EXPECT_EQ(moved.front(), "changed");
}

// A setter that grows the texts past one-byte offsets, a value taken from the card itself, and
// clearing the accent.
TEST(CompactCard, SetRebuildsTheBlock) {
  Card card("c1", "front", "reading", "back", "example", "note", "3,0");
  // The longer back pushes the example and accent behind it past offset 255, so both are read
  // again below.
  card.set(CardField::back, std::string(300, 'x'));
  EXPECT_EQ(card.back(), std::string(300, 'x'));
  EXPECT_EQ(card.example(), "example");
  EXPECT_EQ(card.accent(), "3,0");
  // The old text must stay readable until the new block has been built.
  card.set(CardField::note, card.reading());
  EXPECT_EQ(card.note(), "reading");
  // Setting an empty accent removes it, so it reads as absent and not as an empty value.
  card.set(CardField::accent, "");
  EXPECT_EQ(card.accent(), std::nullopt);
  card.set(CardField::back, "");
  EXPECT_EQ(card_texts_of(card), (Texts{"c1", "front", "reading", "", "example", "reading", ""}));
}

TEST(CompactCard, FromDraftKeepsItsFields) {
  // A draft has no id, which is passed separately; its accent is optional.
  const CardDraft draft{"front", "reading", "back", "example", "note", "3"};
  const Card card("id", draft);
  EXPECT_EQ(card_texts_of(card), (Texts{"id", "front", "reading", "back", "example", "note", "3"}));
  const CardDraft plain{"front", "", "", "", "", std::nullopt};
  EXPECT_EQ(Card("id", plain).accent(), std::nullopt);
}

}  // namespace
}  // namespace zv_core
