#pragma once
// What runs when a timer of the core fires, and the two coalesced refreshes.

#include "core/timer_table.hpp"

namespace zorvane::core {

struct CoreState;

// Arm only when not armed, so a burst of changes gives one push (40 ms) and one tray refresh
// (250 ms).
void schedule_state_push(CoreState& state);
void schedule_tray_refresh(CoreState& state);

// Runs the handler of a key the loop has already taken out of the table. The handlers of
// kind 2 (Dock), of the reader (17) and of the lookup popup's leave check and page load
// time-out (18.0, 18.2) belong to modules still to be written and do nothing yet.
void fire_timer(CoreState& state, const timers::TimerKind& key);

}  // namespace zorvane::core
