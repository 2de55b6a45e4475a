#pragma once
// What runs when a timer of the core fires.

#include "core/timer_table.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

// Runs the handler of a key the loop has already taken out of the table. The Dock check does
// nothing when it fires: this desktop has no Dock to take the program's icon out of.
void fire_timer(core::CoreState& state, const timers::TimerKind& key);

}  // namespace zorvane::conductor
