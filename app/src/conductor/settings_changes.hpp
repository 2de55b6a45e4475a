#pragma once
// Every change of settings, whatever its source, and the run state of the flying cards:
// running, snoozed for a while, or switched off.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace zorvane::core {

struct CoreState;

// Merges the patch (only an object changes anything) into the settings, sanitises the result,
// and reacts to each key that changed. An unchanged result saves, refreshes and pushes nothing.
void update_settings(CoreState& state, const zv_core::Json& patch);
// The program's own switch of `enabled` (for a book being read), remembered so it can be
// taken back without touching the user's choice.
void set_enabled(CoreState& state, bool value);
// Minutes by the pages' number conversion, 1 to 1440; anything unreadable counts as 0 (1 min).
void snooze(CoreState& state, const zv_core::Json& minutes);
// Also the handler of the snooze's end.
void cancel_snooze(CoreState& state);
// After a change of the bookshelf.
void refresh_after_change(CoreState& state);
// The state push's handler: the manager's snapshot, only while its window exists.
void push_state(CoreState& state);

// The keys whose value differs between two settings objects, in the order of `before`.
std::vector<std::string> changed_keys(const zv_core::Json& before, const zv_core::Json& after);
// The snooze length in whole milliseconds.
uint64_t snooze_ms(const zv_core::Json& minutes);

}  // namespace zorvane::core
