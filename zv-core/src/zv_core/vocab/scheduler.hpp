#pragma once
// When a familiar card comes back into the rotation, the order in which an over-full pool is
// cut, and the filter that keeps the last cards shown out of a pick.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zv_core::scheduler {

inline constexpr double kReviveDays[] = {1, 2, 4, 7, 15, 30, 60, 120, 180};
inline constexpr size_t kRecentLimit = 12;
// Pools up to this size are sorted by insertion, larger ones by a merge sort.
inline constexpr size_t kInsertSortLimit = 16;

// A card of a deck, referring into the library; valid until the deck's cards change.
struct Candidate {
  const library::Deck* deck = nullptr;
  const library::Card* card = nullptr;
};

using IdSet = std::unordered_set<std::string_view>;

// Milliseconds until a card marked familiar `stage` times comes back.
double revive_delay(double stage);
// Epoch ms at which a familiar card comes back, 0 when it is not familiar or has no time.
double due_time(const library::CardProgress* entry);

// Stable: cards that came back first, then the ones shown more often in this round.
void sort_pool(std::vector<Candidate>& pool, const library::ProgressMap& progress);
void sort_pool_insert(std::vector<Candidate>& pool, const library::ProgressMap& progress);

// The next candidate at or after `position` whose card id is not excluded; `position` moves
// past it. Nothing at the end.
std::optional<Candidate> next_not_excluded(std::span<const Candidate> candidates, size_t& position,
                                           const IdSet& excluded);

// Keeps up to min(limit, n / 2) of the latest recent ids out; all candidates come back when
// that would leave none. `recent` is oldest first.
std::vector<Candidate> without_recent(std::span<const std::string> recent, size_t limit,
                                      std::span<const Candidate> candidates);

}  // namespace zv_core::scheduler
