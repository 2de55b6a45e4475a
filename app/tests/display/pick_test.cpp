/*
 * Checks how the next card is chosen and sent, from the bare rule up to the message a page
 * receives. The rule tests build a library by hand, feed pick_card fixed draws and compare the
 * chosen card, the progress records and the recent list. The spawn tests run on the engine
 * fixture: spawn_next_card takes its numbers from `draws`, first for the card and then for the
 * window, and the fake desktop records what is emitted. A pick changes progress and the recent
 * list before the send, so both are checked even where the send fails.
 */
#include "display/pick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "case_tables.hpp"
#include "core/state.hpp"
#include "display/touchbar_link.hpp"
#include "engine_fixture.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::engine {
namespace {

namespace library = zv_core::library;
using testing::EngineFixture;
using zv_core::Json;

const Json& pick_cases() {
  return zv_test::case_table("pick.json");
}

// JSON has no NaN, so the table writes one as a string; which string does not matter here.
double number(const Json& value) {
  return value.is_string() ? std::numeric_limits<double>::quiet_NaN() : value.get<double>();
}

library::CardProgress record(const Json& values) {
  library::CardProgress entry{};
  for (size_t i = 0; i < entry.size(); ++i)
    entry[i] = number(values[i]);
  return entry;
}

// NaN equals NaN here: a record is compared field by field as the page compares it.
bool same_record(const library::CardProgress& a, const library::CardProgress& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

// Fills an empty library from one row. The mode, pool size and revive flag are set here first, so
// a row names just what it changes and does not hang on the defaults in Settings.
void load_row(library::Library& lib, zv_core::defaults::Settings& settings, const Json& row) {
  for (const Json& deck_case : row["decks"]) {
    library::Deck deck;
    deck.id = deck_case["id"].get<std::string>();
    deck.enabled = deck_case["enabled"].get<bool>();
    for (const Json& id : deck_case["cards"]) {
      deck.cards.emplace_back(id.get<std::string>(), "", "", "", "", "", std::nullopt);
    }
    lib.decks.push_back(deck);
  }
  for (const auto& [id, values] : row["progress"].items())
    library::put_progress_entry(lib.progress, id, record(values));
  settings.mode = "familiarize";
  settings.poolSize = 3;
  settings.revive = true;
  const Json& overrides = row["settings"];
  if (overrides.contains("mode")) settings.mode = overrides["mode"].get<std::string>();
  if (overrides.contains("poolSize")) settings.poolSize = overrides["poolSize"].get<int64_t>();
  if (overrides.contains("revive")) settings.revive = overrides["revive"].get<bool>();
}

TEST(PickRule, FollowsTheSharedCaseTable) {
  for (const Json& row : pick_cases()["rows"]) {
    const std::string what = row["what"].get<std::string>();
    library::Library lib;
    zv_core::defaults::Settings settings;
    load_row(lib, settings, row);
    std::vector<std::string> recent = row["recent"].get<std::vector<std::string>>();
    const std::vector<double> draws = row["draws"].get<std::vector<double>>();
    size_t used = 0;
    const Draw draw = [&] {
      // A pick that draws too often fails with the row's name and goes on with 0, instead of
      // reading past the end of the list.
      if (used >= draws.size()) {
        ADD_FAILURE() << what << ": more draws than the row gives";
        return 0.0;
      }
      // Through the same 53-bit conversion the core's random source goes through.
      return unit_from_bits(testing::bits_for(draws[used++]));
    };

    const Pick pick =
        pick_card(lib, settings, recent, kRecentLimit, row["now"].get<double>(), draw);

    const Json& chosen = row["chosen"];
    if (chosen.is_null()) {
      EXPECT_FALSE(pick.chosen) << what;
    } else {
      ASSERT_TRUE(pick.chosen) << what;
      EXPECT_EQ(pick.chosen->card->id(), chosen.get<std::string>()) << what;
    }
    // The draws have to match exactly. Too many are caught in the lambda above, too few here, so a
    // rule that reaches the right card by another path still fails.
    EXPECT_EQ(used, draws.size()) << what << ": draws used";
    if (row.contains("progressAfter")) {
      const Json& after = row["progressAfter"];
      // The size check catches a record that the pick added and the table does not name; the loop
      // alone would miss it.
      EXPECT_EQ(lib.progress.cards.size(), after.size()) << what;
      for (const auto& [id, values] : after.items()) {
        const auto* entry = library::find_progress(lib.progress.cards, id);
        ASSERT_NE(entry, nullptr) << what << ": " << id;
        EXPECT_TRUE(same_record(*entry, record(values))) << what << ": " << id;
      }
    }
    if (row.contains("recentAfter")) {
      EXPECT_EQ(recent, row["recentAfter"].get<std::vector<std::string>>()) << what;
    }
  }
}

// The library holds one card, so the same card is chosen in the three cases and the flag is what
// differs. A spawn relies on this difference to mark the progress store only after a change.
TEST(PickRule, ReportsWhetherTheRecordsChanged) {
  struct Case {
    const char* what;
    std::optional<library::CardProgress> entry;
    bool changed;
  };
  const Case cases[] = {
      {"a new card entering the pool", std::nullopt, true},
      {"a card already learning", library::CardProgress{1, 2, 2, 5, 0, 0}, false},
      {"a due familiar card coming back", library::CardProgress{2, 2, 0, 5, 1, 10}, true},
  };
  for (const Case& c : cases) {
    library::Library lib;
    library::Deck deck;
    deck.cards.emplace_back("a", "", "", "", "", "", std::nullopt);
    lib.decks.push_back(deck);
    if (c.entry) library::put_progress_entry(lib.progress, "a", *c.entry);
    zv_core::defaults::Settings settings;
    std::vector<std::string> recent;
    const Pick pick = pick_card(lib, settings, recent, kRecentLimit, 1000, [] { return 0.0; });
    ASSERT_TRUE(pick.chosen) << c.what;
    EXPECT_EQ(pick.progress_changed, c.changed) << c.what;
  }
}

TEST(PickRule, WeightedChoiceEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> weights;
    double draw;
    size_t chosen;
  };
  // With weights 3, 2, 1 the total is 6: 0.4 gives 2.4 and stays in the first 3, 0.5 gives 3.0, on
  // the border, and goes on to the second, 0.99 gives 5.94 and reaches the third. With no positive
  // total the index is 0.5 * 4 = 2. A NaN makes the total NaN, which no comparison can place, and
  // the last index comes back.
  const Case cases[] = {
      {"first weight reached", {3, 2, 1}, 0.4, 0},
      {"a draw landing exactly on a border goes to the next", {3, 2, 1}, 0.5, 1},
      {"top of the total", {3, 2, 1}, 0.99, 2},
      {"no positive total: uniform", {0, 0, 0, 0}, 0.5, 2},
      {"a weight that is not a number: the last", {3, nan}, 0.1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_weighted(c.weights, c.draw), c.chosen) << c.what;
  // Cards seen less weigh more: 3 with no record, 2 after four showings, 1 after twelve. A null
  // record is valid input and means a new card.
  EXPECT_EQ(pool_weight(nullptr), 3);
  const library::CardProgress shown4{1, 4, 4, 0, 0, 0};
  const library::CardProgress shown12{1, 12, 12, 0, 0, 0};
  EXPECT_EQ(pool_weight(&shown4), 2);
  EXPECT_EQ(pool_weight(&shown12), 1);
}

// A draw of 1.0 would point past the end of a list when multiplied by its length. With 53 bits the
// largest value is (2^53 - 1) / 2^53; converting the full 64 bits would round up to 1.
TEST(RandomSource, TheLargestDrawStaysBelowOne) {
  EXPECT_LT(unit_from_bits(~uint64_t{0}), 1.0);
  EXPECT_EQ(unit_from_bits(0), 0.0);
  EXPECT_EQ(unit_from_bits(testing::bits_for(0.75)), 0.75);
}

class CardPayloadTest : public EngineFixture {};

// `returning` takes the place of `accent` when there is none and comes last when there is one. The
// names are compared as an ordered list, so moving a key fails the test.
TEST_F(CardPayloadTest, KeysInOrderWithAndWithoutAccent) {
  library::Deck& deck = add_deck("d", {"plain", "accented"});
  deck.cards[1].set(zv_core::library::CardField::accent, "3");
  set_progress("plain", {1, 7, 2, 5, 2, 0});
  const auto keys = [](const Json& payload) {
    std::vector<std::string> names;
    for (const auto& [key, value] : payload.items())
      names.push_back(key);
    return names;
  };

  const Json plain = card_payload(state->library, deck, deck.cards[0]);
  EXPECT_EQ(keys(plain),
            (std::vector<std::string>{"id", "front", "reading", "returning", "back", "example",
                                      "note", "deck", "color", "lang", "seen"}));
  EXPECT_EQ(plain["returning"], true);
  // Compared as text to make sure the count goes out as 7, not 7.0: progress fields are doubles.
  EXPECT_EQ(zv_core::json::to_compact(plain["seen"]), "7");
  EXPECT_EQ(plain["lang"], "en-US");
  EXPECT_EQ(plain["deck"], "Deck d");

  const Json accented = card_payload(state->library, deck, deck.cards[1]);
  EXPECT_EQ(keys(accented),
            (std::vector<std::string>{"id", "front", "reading", "accent", "back", "example", "note",
                                      "deck", "color", "lang", "seen", "returning"}));
  EXPECT_EQ(accented["accent"], "3");
  EXPECT_EQ(accented["returning"], false);
  EXPECT_EQ(zv_core::json::to_compact(accented["seen"]), "0");
}

class SpawnTest : public EngineFixture {
 protected:
  SpawnTest() { state->settings.poolSize = 3; }
};

TEST_F(SpawnTest, ReadyWindowsAreChosenByWidth) {
  struct Case {
    double draw;
    const char* label;
  };
  // Ready widths 1000 and 2000 (the 3000-wide window is not ready): the first third of the
  // range goes to the narrow window.
  const Case cases[] = {
      {0.25, "overlay-1"}, {0.3125, "overlay-1"}, {0.34375, "overlay-3"}, {0.9375, "overlay-3"}};
  for (const Case& c : cases) {
    desktop.emitted.clear();
    state->overlay.windows.clear();
    state->library.decks.clear();
    add_deck("d", {"a"});
    set_progress("a", {1, 0, 0, 0, 0, 0});
    add_window(1, 1000);
    add_window(2, 3000, false);
    add_window(3, 2000);
    // The first draw picks the card, the second the window. Over a total width of 3000, 0.3125
    // gives 937.5, inside the first 1000, and 0.34375 gives 1031.25, in the second ready window.
    draws = {0, c.draw};
    EXPECT_EQ(spawn_next_card(*state), "ok");
    ASSERT_EQ(desktop.emitted.size(), 1u);
    EXPECT_EQ(desktop.emitted[0].label, c.label) << c.draw;
    EXPECT_EQ(desktop.emitted[0].channel, "overlay:spawn");
    EXPECT_EQ(desktop.emitted[0].payload["id"], "a");
  }
}

TEST_F(SpawnTest, TheSendBecomesTheLastCard) {
  library::Deck& deck = add_deck("d", {"a"});
  deck.cards[0].set(zv_core::library::CardField::back, "back");
  deck.cards[0].set(zv_core::library::CardField::example, "example");
  state->settings.speakBack = true;
  state->settings.speakExample = true;
  set_progress("a", {1, 0, 0, 0, 0, 0});
  // `earlier` adds up this card's items over the windows, 2 + 1 = 3; b is left out.
  add_window(1, 1000).flying = {{"a", 2}};
  add_window(2, 1000).flying = {{"a", 1}, {"b", 1}};
  draws = {0, 0};

  ASSERT_EQ(spawn_next_card(*state), "ok");

  ASSERT_TRUE(state->cycle.last_card);
  const LastCard& last = *state->cycle.last_card;
  EXPECT_EQ(last.id, "a");
  EXPECT_EQ(last.sent_ms, clock->epoch_ms());
  EXPECT_EQ(last.earlier, 3u);
  EXPECT_EQ(last.parts, (std::vector<std::string>{"word", "back", "example"}));
  EXPECT_FALSE(last.shown);
  EXPECT_FALSE(last.gone);
  EXPECT_EQ(state->cycle.recent, (std::vector<std::string>{"a"}));
}

TEST_F(SpawnTest, AFailedSendStillSavesThePicksProgress) {
  add_deck("d", {"n"});
  // The window is not ready, so the pick runs and then finds nowhere to go. Its progress and its
  // place in the recent list stay, and a save is armed for them.
  add_window(1, 1000, false);
  draws = {0, 0};

  EXPECT_EQ(spawn_next_card(*state), "busy");

  ASSERT_NE(progress("n"), nullptr);
  EXPECT_EQ((*progress("n"))[library::STATE], 1);
  EXPECT_EQ(state->cycle.recent, (std::vector<std::string>{"n"}));
  EXPECT_FALSE(state->cycle.last_card);
  EXPECT_TRUE(state->library.progress_store.dirty);
  EXPECT_EQ(progress_save_in(), kShownSaveMs);
  EXPECT_TRUE(desktop.emitted.empty());
}

TEST_F(SpawnTest, APickThatChangesNothingMarksNothing) {
  add_deck("d", {"a"});
  set_progress("a", {1, 0, 0, 0, 0, 0});
  add_window(1, 1000);
  draws = {0, 0};
  EXPECT_EQ(spawn_next_card(*state), "ok");
  EXPECT_FALSE(state->library.progress_store.dirty);
}

TEST_F(SpawnTest, NothingToPickIsEmpty) {
  add_window(1, 1000);
  EXPECT_EQ(spawn_next_card(*state), "empty");
  add_deck("d", {"a"}).enabled = false;
  EXPECT_EQ(spawn_next_card(*state), "empty");
  EXPECT_TRUE(desktop.emitted.empty());
}

TEST_F(SpawnTest, TouchBarTargetWithoutAReadyHelperPicksNothing) {
  // The status is ok but the helper is not ready. This is checked before the pick, so no draw is
  // queued and neither progress nor the recent list changes; the ready overlay window is no
  // substitute.
  state->touchbar.status = touchbar::TouchBarStatus::ok;
  state->settings.target = "touchbar";
  add_deck("d", {"n"});
  add_window(1, 1000);
  EXPECT_EQ(spawn_next_card(*state), "busy");
  EXPECT_TRUE(state->cycle.recent.empty());
  EXPECT_EQ(progress("n"), nullptr);
}

TEST_F(SpawnTest, BothTargetsNeedAReadyOverlay) {
  state->touchbar.status = touchbar::TouchBarStatus::ok;
  state->touchbar.ready = true;
  state->settings.target = "both";
  add_deck("d", {"a"});
  set_progress("a", {1, 0, 0, 0, 0, 0});
  // One draw, for the card alone: no window exists, so there is none to choose. Unlike the test
  // above, the pick has happened by then, as the recent list shows.
  draws = {0};
  EXPECT_EQ(spawn_next_card(*state), "busy");
  EXPECT_EQ(state->cycle.recent, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace zorvane::engine
