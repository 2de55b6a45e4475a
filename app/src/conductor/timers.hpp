#pragma once
// What runs when a timer of the core fires, and the two coalesced refreshes.

#include "core/timer_table.hpp"

namespace zorvane::core {

struct CoreState;

// Arm only when not armed, so a burst of changes gives one push (40 ms) and one tray refresh
// (250 ms).
void schedule_state_push(CoreState& state);
void schedule_tray_refresh(CoreState& state);

// Runs the handler of a key the loop has already taken out of the table. The Dock check does
// nothing when it fires: this desktop has no Dock to take the program's icon out of.
void fire_timer(CoreState& state, const timers::TimerKind& key);

}  // namespace zorvane::core
