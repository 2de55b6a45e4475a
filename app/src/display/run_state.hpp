#pragma once
// Bringing the display in line with the run state: shown and paced while enabled, not snoozed
// and not suspended; hidden and still otherwise.

namespace zorvane::core {

struct CoreState;

void apply_run_state(CoreState& state);

}  // namespace zorvane::core
