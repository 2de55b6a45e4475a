#pragma once
// The two coalesced refreshes every subsystem asks for after a change: the manager's state push
// and the tray's redraw. The conductor runs them when their timers fire.

namespace zorvane::core {

struct CoreState;

// Arm only when not armed, so a burst of changes gives one push (40 ms) and one tray refresh
// (250 ms).
void schedule_state_push(CoreState& state);
void schedule_tray_refresh(CoreState& state);

}  // namespace zorvane::core
