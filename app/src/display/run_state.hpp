#pragma once
// Bringing the display in line with the run state: shown and paced while enabled, not snoozed
// and not suspended; hidden and still otherwise.

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::engine {

void apply_run_state(core::CoreState& state);

}  // namespace zorvane::engine
