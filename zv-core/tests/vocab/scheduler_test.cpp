/*
 * Checks the scheduler's revive delays, due times, pool order and filtering, partly against rows
 * of a shared JSON case table and partly against lists written out here. Helpers turn a row into
 * progress records, a deck and candidates, and the results go back to plain ids, so a failed
 * comparison prints readable lists. Candidates point into their deck, so each test keeps the deck
 * as a named local until its comparison is done.
 */
#include "zv_core/vocab/scheduler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "case_tables.hpp"

namespace zv_core {
namespace {

using library::CardProgress;
using library::Deck;
using library::ProgressMap;
using scheduler::Candidate;

const Json& scheduler_cases() {
  return zv_test::case_table("scheduler.json");
}

// The table writes NaN and the infinities as texts.
double scheduler_number(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "NaN") return std::numeric_limits<double>::quiet_NaN();
    // Texts other than the two named ones read as negative infinity.
    return name == "Infinity" ? INFINITY : -INFINITY;
  }
  return value.get<double>();
}

// The loop runs to the record's size and not the row's, so a row must hold at least that many
// values; further ones are ignored.
CardProgress entry_of(const Json& values) {
  CardProgress entry{};
  for (size_t i = 0; i < entry.size(); ++i)
    entry[i] = scheduler_number(values[i]);
  return entry;
}

Deck deck_of(const std::vector<std::string>& ids) {
  Deck deck;
  deck.id = "d";
  for (const auto& id : ids)
    deck.cards.push_back({id, id, "", "", "", "", std::nullopt});
  return deck;
}

// The pointers stay good only while the deck lives and its card list is not changed, so never pass
// a temporary deck.
std::vector<Candidate> candidates_of(const Deck& deck) {
  std::vector<Candidate> candidates;
  for (const auto& card : deck.cards)
    candidates.push_back({&deck, &card});
  return candidates;
}

std::vector<std::string> ids_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> ids;
  for (const auto& candidate : candidates)
    ids.emplace_back(candidate.card->id());
  return ids;
}

TEST(ReviveRule, DelayGrowsWithStageAndTreatsOddStagesAsTheFirst) {
  const double day = scheduler_cases()["dayMs"].get<double>();
  // The comparison is exact, which works for infinite delays too, as equal infinities compare
  // equal.
  for (const auto& row : scheduler_cases()["reviveDelay"]) {
    EXPECT_EQ(scheduler::revive_delay(scheduler_number(row["stage"])),
              row["days"].get<double>() * day)
        << row["stage"].dump();
  }
}

TEST(ReviveRule, DueTimeOfARecord) {
  for (const auto& row : scheduler_cases()["dueTime"]) {
    // A null entry stands for a card without a record and is passed on as a null pointer.
    if (row["entry"].is_null()) {
      EXPECT_EQ(scheduler::due_time(nullptr), row["due"].get<double>())
          << row["what"].get<std::string>();
      continue;
    }
    const CardProgress entry = entry_of(row["entry"]);
    EXPECT_EQ(scheduler::due_time(&entry), row["due"].get<double>())
        << row["what"].get<std::string>();
  }
}

TEST(CardPool, SortsReturningCardsFirstThenByPoolShowings) {
  for (const auto& row : scheduler_cases()["poolOrder"]) {
    std::vector<std::string> ids;
    ProgressMap progress;
    for (const auto& [id, values] : row["cards"].items()) {
      ids.push_back(id);
      progress.insert({id, entry_of(values)});
    }
    const Deck deck = deck_of(ids);
    const auto expected = row["order"].get<std::vector<std::string>>();
    auto merged = candidates_of(deck);
    scheduler::sort_pool(merged, progress);
    EXPECT_EQ(ids_of(merged), expected) << row["what"].get<std::string>();
    // The second sort gets a fresh list, as the first has already put its own in order and would
    // hide a mistake here.
    auto inserted = candidates_of(deck);
    scheduler::sort_pool_insert(inserted, progress);
    EXPECT_EQ(ids_of(inserted), expected) << row["what"].get<std::string>();
  }
}

// The deck order is exactly the reverse of the expected one, so a sort that leaves the list alone
// cannot pass.
TEST(CardPool, CardsWithoutRecordSortAsPoolZero) {
  const Deck deck = deck_of({"none", "shown", "back"});
  ProgressMap progress;
  progress.insert({"shown", {1, 2, 2, 0, 0, 0}});
  progress.insert({"back", {1, 0, 0, 0, 3, 0}});
  auto pool = candidates_of(deck);
  scheduler::sort_pool(pool, progress);
  EXPECT_EQ(ids_of(pool), (std::vector<std::string>{"back", "shown", "none"}));
}

TEST(CardPool, KeepsRecentlyShownCardsOut) {
  for (const auto& row : scheduler_cases()["withoutRecent"]) {
    const Deck deck = deck_of(row["candidates"].get<std::vector<std::string>>());
    const auto recent = row["recent"].get<std::vector<std::string>>();
    const auto kept =
        scheduler::without_recent(recent, scheduler::kRecentLimit, candidates_of(deck));
    EXPECT_EQ(ids_of(kept), row["kept"].get<std::vector<std::string>>())
        << row["what"].get<std::string>();
  }
}

TEST(CardPool, NextNotExcludedWalksToTheEnd) {
  const Deck deck = deck_of({"a", "b", "c", "d"});
  const auto all = candidates_of(deck);
  const scheduler::IdSet excluded{"a", "c"};
  size_t position = 0;
  std::vector<std::string> seen;
  // The position is the caller's and moves on with each call: past "a" to "b", past "c" to "d",
  // then to 4, where a further call still finds nothing.
  while (const auto next = scheduler::next_not_excluded(all, position, excluded))
    seen.emplace_back(next->card->id());
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(position, all.size());
  EXPECT_FALSE(scheduler::next_not_excluded(all, position, excluded));
}

}  // namespace
}  // namespace zv_core
