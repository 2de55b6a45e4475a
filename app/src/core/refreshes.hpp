#pragma once
// The timers every subsystem arms after a change: the two coalesced refreshes (the manager's
// state push and the tray's redraw) and the pacing tick brought forward. The conductor runs them
// when they fire.

namespace zorvane::core {

struct CoreState;

// Arm only when not armed, so a burst of changes gives one push (40 ms) and one tray refresh
// (250 ms).
void schedule_state_push(CoreState& state);
void schedule_tray_refresh(CoreState& state);
// Re-arms the pacing tick at 300 ms when the last tick was refused and no quit is under way.
void pull_pacing_forward(CoreState& state);

}  // namespace zorvane::core
