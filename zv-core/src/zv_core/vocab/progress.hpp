#pragma once
// The learning records of cards, kept apart from the cards and keyed by card id, and the
// per-day counts of cards shown and marked familiar; both are saved together in progress.json.

#include <tsl/ordered_map.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"
#include "zv_core/base/store.hpp"

namespace zv_core::library {

struct Library;

// The six numbers of a card's record, in their order in progress.json.
enum ProgressField : size_t { STATE = 0, SEEN = 1, POOL = 2, LAST = 3, STAGE = 4, DUE = 5 };
using CardProgress = std::array<double, 6>;

// 3 is the old "mastered" of version-1 files; any other value outside 0..2 counts as new.
enum CardState : int { kNew = 0, kLearning = 1, kFamiliar = 2 };

inline constexpr int kProgressVersion = 2;
inline constexpr double kDayMs = 86'400'000.0;

// Counts read from a file pass ToInt32 and may be negative; the system itself never writes one.
struct DailyCounts {
  int64_t shown = 0;
  int64_t familiar = 0;
};

// Both maps keep insertion order and find keys by hash, so 100,000 records stay linear. The
// records sit in one array rather than the default deque, whose small blocks cost an allocation
// per six records at every start.
using ProgressMap =
    tsl::ordered_map<std::string, CardProgress, std::hash<std::string>, std::equal_to<std::string>,
                     std::allocator<std::pair<std::string, CardProgress>>,
                     std::vector<std::pair<std::string, CardProgress>>>;
using DailyMap = tsl::ordered_map<std::string, DailyCounts>;

struct Progress {
  int version = kProgressVersion;
  ProgressMap cards;
  DailyMap daily;
};

Progress new_progress();

// The record for change, appended as six zeros when the card has none.
CardProgress& progress_entry_mut(Progress& progress, const std::string& id);
// Inserts or replaces; a replaced record keeps its position.
void put_progress_entry(Progress& progress, const std::string& id, const CardProgress& entry);
const CardProgress* find_progress(const ProgressMap& cards, std::string_view id);
// Drops every record whose key the predicate accepts, keeping the order of the others; the hash
// index is rebuilt once, whatever the number removed. Returns the number removed.
size_t remove_progress_entries(ProgressMap& cards,
                               const std::function<bool(const std::string&)>& drop);

// STATE read as a state: 1 and 2 as stored, anything else new.
int state_of(const CardProgress& entry);
// max(floor(STAGE), 0), 0 when STAGE is not a number.
double stage_of(const CardProgress& entry);
// STATE 1 with a whole STAGE above 0: familiar once, back in the rotation now.
bool is_returning(const CardProgress* entry);

// An object's members in the pages' property order, an array's elements keyed by their index.
// The pointers refer into the value given.
using EntryList = std::vector<std::pair<std::string, const Json*>>;
EntryList json_entries(const Json& value);

// The local calendar date of an epoch-ms time, "1970-01-01" when it cannot be converted.
std::string day_key(int64_t epoch_ms);
// strftime of a pattern in the local time zone; nothing when the time is out of range.
std::optional<std::string> format_date_text(int64_t epoch_ms, const char* pattern);
bool is_day_key(std::string_view key);
DailyCounts& daily_entry(Progress& progress, const std::string& key);

// Core set-up: reads progress.json after library.json, migrating files older than version 2.
void load_progress(Library& library);
// Written straight from the maps, entries in the pages' property order, with no JSON tree.
Result<void> save_progress(store::FileStore& store, const Progress& progress);

// 2 marks familiar; any other state unfamiliar. True when the record changed.
bool set_card_state(Library& library, const std::string& id, int state);
// Takes back a familiar mark: the earlier record comes back, or the card becomes new.
bool undo_familiar(Library& library, const std::string& id,
                   const std::optional<CardProgress>& earlier);
DailyCounts today_counts(const Library& library);

}  // namespace zv_core::library
