/*
 * Exercises the library operations on decks, cards and progress records held in memory. A test
 * fills the fixture's library with add_deck and set_progress, calls one operation, then reads the
 * decks, the records and the dirty marks back from lib. Progress is stored apart from the decks
 * and keyed by card id, so several tests follow which records survive when cards are deleted,
 * merged or moved. Where marks are checked, clear_marks runs between the setup and the operation,
 * so that a mark seen afterwards comes from the operation alone.
 */
#include "zv_core/vocab/library_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

namespace library = zv_core::library;
using library::Card;
using library::CardProgress;
using library::Deck;
using library::Library;
using zv_core::Json;

// The fixed value the fixture's clock returns, so an operation that reads lib.clock gets the same
// time on every run.
constexpr int64_t kOpsNow = 1'700'000'000'000;

// Only the id and the front matter to these tests; the other texts are empty and there is no
// accent.
Card make_card(const std::string& id, const std::string& front) {
  return Card(id, front, "", "", "", "", std::nullopt);
}

// A library that never touches a file: the operations only mark its stores.
class LibraryOps : public ::testing::Test {
 protected:
  // The clock is replaced after init_library, so the fixed one is in place whatever the
  // initialisation sets.
  LibraryOps() {
    library::init_library(lib, "/nonexistent-zv-data");
    lib.clock = [] { return kOpsNow; };
  }

  // The deck is made by create_deck, but its cards are pushed in directly, past the checks of
  // add_cards. That gives them predictable ids, such as "gone:apple" for the front apple in the
  // deck gone, and lets one deck hold both "a" and "A". The returned id is the deck's own, not its
  // name.
  std::string add_deck(const std::string& name, const std::vector<std::string>& fronts = {}) {
    const std::string id = library::create_deck(lib, Json{{"name", name}}).id;
    Deck& deck = *library::find_deck(lib.decks, id);
    for (const std::string& front : fronts)
      deck.cards.push_back(make_card(name + ":" + front, front));
    return id;
  }

  // The lookup result is dereferenced unchecked, so the id must belong to a deck that still
  // exists.
  Deck& deck(const std::string& id) { return *library::find_deck(lib.decks, id); }

  // Keeps the deck's card order, so comparing the result checks positions as well as content.
  std::vector<std::string> fronts(const std::string& id) {
    std::vector<std::string> out;
    for (const Card& card : deck(id).cards)
      out.emplace_back(card.front());
    return out;
  }

  // Every record gets state 1; only stage and seen vary, the two values that decide which card
  // wins a merge. No card with the id needs to exist.
  void set_progress(const std::string& card_id, double stage, double seen) {
    library::put_progress_entry(lib.progress, card_id, CardProgress{1, seen, 0, 0, stage, 0});
  }
  bool has_progress(const std::string& card_id) {
    return library::find_progress(lib.progress.cards, card_id) != nullptr;
  }

  // Puts fresh stores in place of the marked ones and resets the export flag. The decks and
  // progress records stay as they are.
  void clear_marks() {
    lib.library_store = zv_core::store::make_store("library.json", true);
    lib.progress_store = zv_core::store::make_store("progress.json", false);
    lib.export_pending = false;
  }

  // The test framework builds a new fixture for each test, so no deck or record carries over from
  // one test to another.
  Library lib;
};

std::vector<std::string> colors_of(const Library& lib) {
  std::vector<std::string> colors;
  for (const Deck& deck : lib.decks)
    colors.push_back(deck.color);
  return colors;
}

TEST_F(LibraryOps, NewDecksTakeTheFirstPaletteColourNoDeckUses) {
  const std::string first = add_deck("a");
  add_deck("b");
  add_deck("c");
  EXPECT_EQ(colors_of(lib), (std::vector<std::string>{"#34d399", "#60a5fa", "#fbbf24"}));

  // Deleting the first deck frees #34d399, and the next new deck takes it although it stands last
  // in the list.
  ASSERT_TRUE(library::delete_deck(lib, first));
  add_deck("d");
  EXPECT_EQ(colors_of(lib), (std::vector<std::string>{"#60a5fa", "#fbbf24", "#34d399"}));

  // Three decks and five more use up the palette of eight, so the next one has to fall back on its
  // position.
  for (int i = 0; i < 5; ++i)
    add_deck("filler");
  ASSERT_EQ(lib.decks.size(), 8u);
  // The ninth deck has position 8, and 8 mod 8 is 0: the first palette colour again.
  add_deck("ninth");
  EXPECT_EQ(lib.decks.back().color, "#34d399");

  // A colour given as hex digits is kept as written, capitals included. "red" is not taken, so
  // that deck gets a palette colour as if none had been given.
  EXPECT_EQ(library::create_deck(lib, Json{{"color", "#123ABC"}}).color, "#123ABC");
  // All eight palette colours are taken: the colour of the deck's position, 10 mod 8.
  EXPECT_EQ(library::create_deck(lib, Json{{"color", "red"}}).color, "#fbbf24");
}

TEST_F(LibraryOps, DeckPatchesApplyOnlyValidMembers) {
  const std::string id = add_deck("Words");
  struct Case {
    Json patch;
    std::string name;
    bool enabled;
    std::string lang;
  };
  // The patches run in order on one deck, so each row's expectation builds on the rows before it:
  // the language stays ja-JP after "en-us" because the third row set it and "en-us" is not
  // accepted. A blank name and a number for enabled are ignored too, and a patch that is no object
  // changes nothing.
  const Case cases[] = {
      {Json{{"name", "   "}}, "Words", true, "auto"},
      {Json{{"enabled", 1}}, "Words", true, "auto"},
      {Json{{"enabled", false}, {"lang", "ja-JP"}}, "Words", false, "ja-JP"},
      {Json{{"lang", "en-us"}}, "Words", false, "ja-JP"},
      {Json{{"lang", "auto"}, {"name", "  Verbs "}}, "Verbs", false, "auto"},
      {Json::array(), "Verbs", false, "auto"},
  };
  for (const Case& c : cases) {
    clear_marks();
    const auto updated = library::update_deck(lib, id, c.patch);
    ASSERT_TRUE(updated) << c.patch.dump();
    EXPECT_EQ(updated->name, c.name) << c.patch.dump();
    EXPECT_EQ(updated->enabled, c.enabled) << c.patch.dump();
    EXPECT_EQ(updated->lang, c.lang) << c.patch.dump();
    // The store is marked even when nothing changed.
    EXPECT_TRUE(lib.library_store.dirty && lib.export_pending) << c.patch.dump();
  }
  clear_marks();
  // An unknown deck gives no result and, unlike a patch without effect, leaves the marks alone.
  EXPECT_FALSE(library::update_deck(lib, "missing", Json{{"name", "x"}}));
  EXPECT_FALSE(lib.library_store.dirty || lib.export_pending);
}

TEST_F(LibraryOps, DeletingADeckTakesItsCardsProgressAndCachedLanguage) {
  const std::string gone = add_deck("gone", {"apple"});
  const std::string kept = add_deck("kept", {"pear"});
  set_progress("gone:apple", 1, 1);
  set_progress("kept:pear", 1, 1);
  // Asking for the speech language fills the cache entry whose removal is checked below; without
  // this call that check would pass trivially.
  EXPECT_EQ(library::deck_speech_lang(lib, deck(gone)), "en-US");
  clear_marks();

  ASSERT_TRUE(library::delete_deck(lib, gone));
  EXPECT_FALSE(has_progress("gone:apple"));
  EXPECT_TRUE(has_progress("kept:pear"));
  EXPECT_FALSE(lib.speech_lang_cache.entries.contains(gone));
  EXPECT_TRUE(lib.library_store.dirty && lib.progress_store.dirty && lib.export_pending);
  EXPECT_FALSE(library::delete_deck(lib, gone));
  EXPECT_EQ(lib.decks.front().id, kept);
}

// Ids are not checked for uniqueness (a deck copied by hand keeps its ids), and one record
// serves every card with the id: it goes only with the last of them.
TEST_F(LibraryOps, ProgressOfAnIdAnotherDeckHoldsStays) {
  const std::string first = add_deck("first", {"apple", "pear"});
  const std::string copy = add_deck("copy");
  // Copying the cards copies their ids, so both decks now hold "first:apple" and "first:pear" over
  // one record each.
  deck(copy).cards = deck(first).cards;
  set_progress("first:apple", 1, 1);
  set_progress("first:pear", 1, 1);

  // The card leaves the first deck, but the copy still holds its id, so the record has to stay.
  EXPECT_EQ(library::delete_cards(lib, first, Json::array({"first:apple"})), 1u);
  EXPECT_TRUE(has_progress("first:apple"));
  ASSERT_TRUE(library::delete_deck(lib, first));
  EXPECT_TRUE(has_progress("first:pear"));

  // With the copy gone no deck holds either id, and both records go.
  ASSERT_TRUE(library::delete_deck(lib, copy));
  EXPECT_FALSE(has_progress("first:apple"));
  EXPECT_FALSE(has_progress("first:pear"));
}

TEST_F(LibraryOps, CardPatchesAreReadByTheCardRules) {
  const std::string id = add_deck("d", {"word"});
  const std::string card_id = "d:word";
  deck(id).cards[0].set(library::CardField::accent, "1");

  // A card must have a front: the patch that empties it is refused and the stored card keeps its
  // old one.
  EXPECT_FALSE(library::update_card(lib, id, card_id, Json{{"front", ""}}));
  EXPECT_EQ(deck(id).cards[0].front(), "word");

  // The ideographic comma in the accent becomes a plain one and the back is trimmed. The id in the
  // patch is ignored, as a changed id would cut the card off from its progress record.
  auto updated = library::update_card(lib, id, card_id,
                                      Json{{"accent", "3、0"}, {"id", "other"}, {"back", " b "}});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->id(), card_id);
  EXPECT_EQ(updated->accent(), "3,0");
  EXPECT_EQ(updated->back(), "b");

  // Null clears the accent, while a member missing from the patch, here the back, keeps its value.
  updated = library::update_card(lib, id, card_id, Json{{"accent", nullptr}});
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->accent());
  EXPECT_EQ(updated->back(), "b");

  EXPECT_FALSE(library::update_card(lib, id, "missing", Json{{"back", "x"}}));
  EXPECT_FALSE(library::update_card(lib, "missing", card_id, Json{{"back", "x"}}));
}

TEST_F(LibraryOps, RemovedCardsTakeOnlyTheirOwnProgress) {
  const std::string id = add_deck("d", {"a", "b"});
  const std::string other = add_deck("o", {"c"});
  // The record "5" belongs to no card. It would be lost if the number 5 in the list below were
  // turned into text and its record erased.
  for (const char* card : {"d:a", "d:b", "o:c", "5"})
    set_progress(card, 1, 1);
  clear_marks();

  // Card ids are the strings; the number 5 names no card of the deck, and the card of another
  // deck keeps its progress although its id is listed.
  EXPECT_EQ(library::delete_cards(lib, id, Json::array({"d:a", 5, "o:c"})), 1u);
  EXPECT_EQ(fronts(id), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(has_progress("d:a"));
  EXPECT_TRUE(has_progress("5"));
  EXPECT_TRUE(has_progress("o:c"));
  EXPECT_EQ(fronts(other), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(lib.library_store.dirty && lib.progress_store.dirty && lib.export_pending);

  // None of these calls finds a card to delete: an unknown id, an object in place of the list even
  // though its key is a real id, and an unknown deck. Each returns 0 and must leave no mark.
  clear_marks();
  EXPECT_EQ(library::delete_cards(lib, id, Json::array({"nothing"})), 0u);
  EXPECT_EQ(library::delete_cards(lib, id, Json{{"d:b", true}}), 0u);
  EXPECT_EQ(library::delete_cards(lib, "missing", Json::array({"d:b"})), 0u);
  EXPECT_FALSE(lib.library_store.dirty || lib.progress_store.dirty || lib.export_pending);
  EXPECT_TRUE(has_progress("d:b"));
}

Json ops_card_list(const std::vector<Json>& cards) {
  Json list = Json::array();
  for (const Json& card : cards)
    list.push_back(card);
  return list;
}

TEST_F(LibraryOps, SkipExistingComparesFullyLowerCasedFronts) {
  struct Case {
    const char* title;
    std::vector<std::string> existing;
    Json cards;
    bool skip_existing;
    size_t added;
    size_t skipped;
    size_t unreadable;
  };
  // Each card of a call ends up in exactly one count. In the first case Apple and apple both
  // lower-case to the existing apple, giving two skipped, and the card without a front is
  // unreadable. In the last, "Straße" and "STRASSE" become "straße" and "strasse", which differ,
  // so both are added; only the third card repeats the first.
  const Case cases[] = {
      {"case variants of an existing front",
       {"APPLE"},
       ops_card_list(
           {Json{{"front", "Apple"}}, Json{{"front", "apple"}}, Json{{"back", "no front"}}}),
       true,
       0,
       2,
       1},
      {"without skipping only the card without front is left out",
       {"APPLE"},
       ops_card_list(
           {Json{{"front", "Apple"}}, Json{{"front", "apple"}}, Json{{"back", "no front"}}}),
       false,
       2,
       0,
       1},
      // ΟΔΟΣ lower-cases to οδος with a final sigma: the same text as the first card, not as
      // the second, whose last letter is a medial sigma.
      {"final sigma",
       {"\u039f\u0394\u039f\u03a3"},
       ops_card_list({Json{{"front", "\u03bf\u03b4\u03bf\u03c2"}},
                      Json{{"front", "\u03bf\u03b4\u03bf\u03c3"}}}),
       true,
       1,
       1,
       0},
      {"a later duplicate in the same call",
       {},
       ops_card_list(
           {Json{{"front", "Straße"}}, Json{{"front", "STRASSE"}}, Json{{"front", "straße"}}}),
       true,
       2,
       1,
       0},
  };
  for (const Case& c : cases) {
    const std::string id = add_deck(c.title, c.existing);
    const auto result = library::add_cards(lib, id, c.cards, c.skip_existing);
    EXPECT_EQ(result.added, c.added) << c.title;
    EXPECT_EQ(result.skipped, c.skipped) << c.title;
    EXPECT_EQ(result.unreadable, c.unreadable) << c.title;
    EXPECT_EQ(result.full, 0u) << c.title;
    EXPECT_EQ(deck(id).cards.size(), c.existing.size() + c.added) << c.title;
  }
}

// Cards the full deck refused are not "already there": a front already in the deck still counts
// as such, a new one as refused, and a refused front does not make its repeat a duplicate.
TEST_F(LibraryOps, AddingStopsAtTwoHundredThousandCardsAndCountsTheRefusedApart) {
  const std::string id = add_deck("big");
  Deck& big = deck(id);
  big.cards.reserve(library::kMaxDeckCards);
  // Leaves room for exactly two cards, with fronts w0, w1 and so on, so that W7 below matches one
  // already there.
  for (size_t i = 0; i < library::kMaxDeckCards - 2; ++i)
    big.cards.push_back(make_card("c" + std::to_string(i), "w" + std::to_string(i)));
  Json cards = Json::array();
  for (int i = 0; i < 5; ++i)
    cards.push_back(Json{{"front", "new" + std::to_string(i)}});
  cards.push_back(Json{{"front", "W7"}});
  cards.push_back(Json{{"front", "NEW4"}});
  cards.push_back("not a card");
  // Both runs add new0 and new1. With skipping, W7 counts as present, while new2, new3, new4 and
  // NEW4 are refused, which makes four; NEW4 is no duplicate because new4 never got in. Without
  // skipping W7 is refused as well, which makes five.
  for (const bool skip : {true, false}) {
    // Takes off the cards the previous run added, so the second run starts with the same two free
    // places.
    while (deck(id).cards.size() > library::kMaxDeckCards - 2)
      deck(id).cards.pop_back();
    const auto result = library::add_cards(lib, id, cards, skip);
    EXPECT_EQ(result.added, 2u) << skip;
    EXPECT_EQ(result.skipped, skip ? 1u : 0u) << skip;
    EXPECT_EQ(result.full, skip ? 4u : 5u) << skip;
    EXPECT_EQ(result.unreadable, 1u) << skip;
    EXPECT_EQ(deck(id).cards.size(), library::kMaxDeckCards);
    EXPECT_EQ(deck(id).cards.back().front(), "new1");
  }
}

TEST_F(LibraryOps, MovedCardsMergeWithEqualFrontsByProgress) {
  struct Case {
    const char* title;
    CardProgress moving;
    CardProgress staying;
    bool moving_wins;
  };
  // In each record the second number is seen and the fifth is the stage. The stage decides first,
  // so 9 times seen at stage 1 loses to 0 times at stage 2; seen decides only between equal
  // stages, as 5 against 3.
  const Case cases[] = {
      {"higher stage stays", {1, 9, 0, 0, 1, 0}, {1, 0, 0, 0, 2, 0}, false},
      {"equal stages, more seen wins", {1, 5, 0, 0, 1, 0}, {1, 3, 0, 0, 1, 0}, true},
      {"a tie keeps the target's card", {1, 4, 0, 0, 1, 0}, {1, 4, 0, 0, 1, 0}, false},
      {"fractional stages count whole", {1, 9, 0, 0, 2.9, 0}, {1, 1, 0, 0, 2.1, 0}, true},
  };
  for (const Case& c : cases) {
    // The deck names and so the card ids recur in every case; decks or records left from the case
    // before would mix with the new ones.
    lib.decks.clear();
    lib.progress = library::new_progress();
    const std::string source = add_deck("S", {"Apple", "pear"});
    const std::string target = add_deck("T", {"first", "APPLE", "last"});
    library::put_progress_entry(lib.progress, "S:Apple", c.moving);
    library::put_progress_entry(lib.progress, "T:APPLE", c.staying);
    clear_marks();

    // The moved card counts as 1 and leaves the source even when the target's card wins the merge.
    EXPECT_EQ(library::move_cards(lib, source, target, {"S:Apple"}), 1u) << c.title;
    EXPECT_EQ(fronts(source), (std::vector<std::string>{"pear"})) << c.title;
    const std::string survivor = c.moving_wins ? "S:Apple" : "T:APPLE";
    const std::string loser = c.moving_wins ? "T:APPLE" : "S:Apple";
    // A merge adds no card: the winner stands in the middle, where APPLE was, and only its record
    // remains.
    ASSERT_EQ(deck(target).cards.size(), 3u) << c.title;
    EXPECT_EQ(deck(target).cards[1].id(), survivor) << c.title;
    EXPECT_TRUE(has_progress(survivor)) << c.title;
    EXPECT_FALSE(has_progress(loser)) << c.title;
    EXPECT_TRUE(lib.library_store.dirty && lib.progress_store.dirty && lib.export_pending)
        << c.title;
  }
}

TEST_F(LibraryOps, MovingKeepsProgressAndRespectsTheTargetsRoom) {
  const std::string source = add_deck("S", {"a", "b", "A", "c"});
  const std::string target = add_deck("T");
  set_progress("S:a", 0, 1);
  set_progress("S:A", 0, 7);
  clear_marks();

  // a and A meet in the target: A has been seen more and replaces a there.
  EXPECT_EQ(library::move_cards(lib, source, target, {"S:A", "S:a", "S:c", "missing"}), 3u);
  EXPECT_EQ(fronts(source), (std::vector<std::string>{"b"}));
  // Three cards left the source but two arrive, since a and A share one place.
  EXPECT_EQ(fronts(target), (std::vector<std::string>{"A", "c"}));
  EXPECT_TRUE(has_progress("S:A"));
  EXPECT_FALSE(has_progress("S:a"));

  // Nothing moves when source and target are the same deck, when the target is unknown, or when
  // the listed card is not in the source.
  clear_marks();
  EXPECT_EQ(library::move_cards(lib, source, source, {"S:b"}), 0u);
  EXPECT_EQ(library::move_cards(lib, source, "missing", {"S:b"}), 0u);
  EXPECT_EQ(library::move_cards(lib, source, target, {"T:c"}), 0u);
  EXPECT_FALSE(lib.library_store.dirty || lib.export_pending);

  // A plain move marks the library only.
  EXPECT_EQ(library::move_cards(lib, source, target, {"S:b"}), 1u);
  EXPECT_TRUE(lib.library_store.dirty && lib.export_pending);
  EXPECT_FALSE(lib.progress_store.dirty);
}

TEST_F(LibraryOps, AFullTargetTakesMergesButNoNewCards) {
  const std::string source = add_deck("S", {"new", "w7"});
  const std::string target = add_deck("T");
  Deck& full = deck(target);
  for (size_t i = 0; i < library::kMaxDeckCards; ++i)
    full.cards.push_back(make_card("t" + std::to_string(i), "w" + std::to_string(i)));

  // A front the target lacks needs a free place, so the card stays in the source instead of being
  // lost.
  EXPECT_EQ(library::move_cards(lib, source, target, {"S:new"}), 0u);
  EXPECT_EQ(fronts(source), (std::vector<std::string>{"new", "w7"}));
  // w7 merges with the target's own w7 and needs no room, so it goes through in the same call that
  // refuses new.
  EXPECT_EQ(library::move_cards(lib, source, target, {"S:new", "S:w7"}), 1u);
  EXPECT_EQ(fronts(source), (std::vector<std::string>{"new"}));
  EXPECT_EQ(deck(target).cards.size(), library::kMaxDeckCards);
}

TEST_F(LibraryOps, SummariesAndRowsReadTheProgressRecords) {
  // The card "new" gets no record, and "odd" gets a state and a stage outside the usual values.
  const std::string id = add_deck("d", {"new", "learning", "returning", "familiar", "odd"});
  library::put_progress_entry(lib.progress, "d:learning", {1, 3, 2, 100, 0, 0});
  library::put_progress_entry(lib.progress, "d:returning", {1, 4, 0, 200, 2.5, 0});
  library::put_progress_entry(lib.progress, "d:familiar", {2, 8, 0, 300, 3, 0});
  library::put_progress_entry(lib.progress, "d:odd", {7, 1, 0, 0, -2, 0});

  const auto summaries = library::deck_summaries(lib);
  ASSERT_EQ(summaries.size(), 1u);
  const library::DeckSummary& s = summaries[0];
  EXPECT_EQ(s.speech_lang, "en-US");
  EXPECT_EQ(s.lang, "auto");
  // Unfamiliar and familiar split the total, 4 and 1 of 5, and the cards without a usable state
  // count as unfamiliar. Rotating and returning count within the unfamiliar: two records have
  // state 1, and one of those has a stage above 0.
  EXPECT_EQ(s.total, 5u);
  EXPECT_EQ(s.unfamiliar, 4u);
  EXPECT_EQ(s.familiar, 1u);
  EXPECT_EQ(s.rotating, 2u);
  EXPECT_EQ(s.returning, 1u);

  // This local pointer hides the fixture's deck() for the rest of the test.
  const library::Deck* deck = library::find_deck(lib.decks, id);
  ASSERT_NE(deck, nullptr);
  ASSERT_EQ(deck->cards.size(), 5u);
  std::vector<library::RowProgress> rows;
  for (const library::Card& card : deck->cards)
    rows.push_back(library::row_progress(lib, card.id()));
  // A card without a record reads as zeros.
  EXPECT_EQ(rows[0].state, 0);
  EXPECT_EQ(rows[0].seen, 0);
  EXPECT_EQ(rows[1].state, 1);
  EXPECT_EQ(rows[1].seen, 3);
  // The stored stage 2.5 is read as the whole number 2.
  EXPECT_EQ(rows[2].stage, 2);
  EXPECT_TRUE(rows[2].returning);
  EXPECT_EQ(rows[3].state, 2);
  // Counted from the record's fourth value, 300: at stage 3 the card is due four days later.
  EXPECT_EQ(rows[3].due, 300 + 4 * library::kDayMs);
  // The unknown state 7 and the negative stage -2 both read as 0.
  EXPECT_EQ(rows[4].state, 0);
  EXPECT_EQ(rows[4].stage, 0);
}

// The five counts all differ, so two swapped keys would show, and 1 and 2 do not add up to 5, so
// the writer has to copy the counts rather than work them out. Comparing the whole text also fixes
// the key order, which does not follow the order of the assignments here.
TEST(DeckSummariesJson, KeysInOrderAndCountsAsTheyAre) {
  library::DeckSummary summary;
  summary.id = "d";
  summary.name = "n";
  summary.color = "#fff";
  summary.lang = "en";
  summary.speech_lang = "en-US";
  summary.total = 5;
  summary.unfamiliar = 1;
  summary.familiar = 2;
  summary.rotating = 3;
  summary.returning = 4;
  summary.enabled = false;
  EXPECT_EQ(zv_core::json::to_compact(library::deck_summaries_json({summary})),
            R"([{"id":"d","name":"n","color":"#fff","enabled":false,"lang":"en",)"
            R"("speechLang":"en-US","counts":{"total":5,"unfamiliar":1,"familiar":2,)"
            R"("rotating":3,"returning":4}}])");
}

TEST(LibraryValues, TextListsAreCutOrFilled) {
  std::vector<std::string> list{"a", "b", "c"};
  // Cutting drops entries from the end; the filler is used only when the list grows, and entries
  // already there stay.
  library::resize_text_list(list, 2, "x");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  library::resize_text_list(list, 4, "x");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "x", "x"}));
  // An absent value stays absent rather than turning into a JSON null.
  EXPECT_FALSE(library::clone_json_value(std::nullopt));
  EXPECT_EQ(*library::clone_json_value(Json{{"k", 1}}), (Json{{"k", 1}}));
}

}  // namespace
