#pragma once
// What runs when a timer of the core fires.

#include "core/timer_table.hpp"

namespace zorvane::core {

struct CoreState;

// Runs the handler of a key the loop has already taken out of the table. The Dock check does
// nothing when it fires: this desktop has no Dock to take the program's icon out of.
void fire_timer(CoreState& state, const timers::TimerKind& key);

}  // namespace zorvane::core
