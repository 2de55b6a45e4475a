/*
 * Works out when a familiar card is due again, orders an over-full pool and filters recently shown
 * cards out of a pick. Both sorts read one key per candidate from the progress records, order the
 * keyed copies and write the candidates back over the pool, so no record is looked up again while
 * comparing. Nothing here changes a record or keeps state between calls.
 */
#include "zv_core/vocab/scheduler.hpp"

#include <algorithm>
#include <cmath>

namespace zv_core::scheduler {
namespace {

using library::CardProgress;
using library::ProgressMap;

struct PoolKey {
  bool returning = false;
  double pool = 0;
};

// A card without a record ranks like one that is not returning and has POOL 0.
PoolKey pool_key(const Candidate& candidate, const ProgressMap& progress) {
  const CardProgress* entry = library::find_progress(progress, candidate.card->id());
  if (entry == nullptr) return {};
  return {library::is_returning(entry), (*entry)[library::POOL]};
}

// False for equal keys, which lets both sorts leave ties in their earlier order.
bool comes_before(const PoolKey& a, const PoolKey& b) {
  if (a.returning != b.returning) return a.returning;
  return a.pool > b.pool;
}

struct Keyed {
  PoolKey key;
  Candidate candidate;
};

std::vector<Keyed> keyed_pool(const std::vector<Candidate>& pool, const ProgressMap& progress) {
  std::vector<Keyed> keyed;
  keyed.reserve(pool.size());
  for (const Candidate& candidate : pool)
    keyed.push_back({pool_key(candidate, progress), candidate});
  return keyed;
}

void write_back(std::vector<Candidate>& pool, const std::vector<Keyed>& keyed) {
  for (size_t i = 0; i < keyed.size(); ++i)
    pool[i] = keyed[i].candidate;
}

}  // namespace

double revive_delay(double stage) {
  const double whole = std::floor(stage);
  size_t index = 0;
  // NaN must not reach the cast; like 0 it stays at index 0, one day. Stage 3.7 gives index 2,
  // four days, and 12 is clamped to index 8, 180 days.
  if (!std::isnan(whole) && whole != 0) {
    index = static_cast<size_t>(std::clamp(whole, 1.0, 9.0)) - 1;
  }
  return kReviveDays[index] * library::kDayMs;
}

double due_time(const CardProgress* entry) {
  if (entry == nullptr || (*entry)[library::STATE] != 2) return 0;
  // A stored DUE wins over the time derived from LAST, which for STAGE 2 is LAST plus 172,800,000
  // ms.
  if ((*entry)[library::DUE] > 0) return (*entry)[library::DUE];
  const double last = (*entry)[library::LAST];
  if (last > 0) {
    const double stage = library::stage_of(*entry);
    return last + revive_delay(stage == 0 ? 1 : stage);
  }
  return 0;
}

void sort_pool_insert(std::vector<Candidate>& pool, const ProgressMap& progress) {
  std::vector<Keyed> keyed = keyed_pool(pool, progress);
  for (size_t i = 1; i < keyed.size(); ++i) {
    Keyed moving = keyed[i];
    size_t at = i;
    while (at > 0 && comes_before(moving.key, keyed[at - 1].key)) {
      keyed[at] = keyed[at - 1];
      --at;
    }
    keyed[at] = moving;
  }
  write_back(pool, keyed);
}

void sort_pool(std::vector<Candidate>& pool, const ProgressMap& progress) {
  if (pool.size() <= kInsertSortLimit) {
    sort_pool_insert(pool, progress);
    return;
  }
  std::vector<Keyed> keyed = keyed_pool(pool, progress);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return comes_before(a.key, b.key); });
  write_back(pool, keyed);
}

std::optional<Candidate> next_not_excluded(std::span<const Candidate> candidates, size_t& position,
                                           const IdSet& excluded) {
  while (position < candidates.size()) {
    const Candidate& candidate = candidates[position++];
    if (!excluded.contains(candidate.card->id())) return candidate;
  }
  return std::nullopt;
}

std::vector<Candidate> without_recent(std::span<const std::string> recent, size_t limit,
                                      std::span<const Candidate> candidates) {
  // Ten candidates with a limit of 12 give 5, so the last five recent ids are blocked; a single
  // candidate gives 0 and is returned unfiltered.
  const size_t keep = std::min(limit, candidates.size() / 2);
  const std::vector<Candidate> all(candidates.begin(), candidates.end());
  if (keep == 0) return all;
  IdSet blocked;
  for (size_t i = recent.size() > keep ? recent.size() - keep : 0; i < recent.size(); ++i)
    blocked.insert(recent[i]);
  std::vector<Candidate> filtered;
  filtered.reserve(candidates.size());
  size_t position = 0;
  while (const auto next = next_not_excluded(candidates, position, blocked))
    filtered.push_back(*next);
  // Fewer ids are blocked than there are candidates, so this is empty only when candidates share
  // ids.
  return filtered.empty() ? all : filtered;
}

}  // namespace zv_core::scheduler
