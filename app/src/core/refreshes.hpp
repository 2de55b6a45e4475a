#pragma once
// What every subsystem does after a change: arms the two coalesced refreshes (the manager's
// state push and the tray's redraw), the pacing tick brought forward and the iCloud Drive copy,
// which the conductor runs when they fire, and pushes its event into the manager's page.

#include "desktop/labels.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {

struct CoreState;

using desktop::kManagerLabel;

// Arm only when not armed, so a burst of changes gives one push (40 ms) and one tray refresh
// (250 ms).
void schedule_state_push(CoreState& state);
void schedule_tray_refresh(CoreState& state);
// Re-arms the pacing tick at 300 ms when the last tick was refused and no quit is under way.
void pull_pacing_forward(CoreState& state);
// Re-arms the pacing tick at 300 ms when the last tick found no card to offer and no quit is
// under way: after what may have given it one.
void wake_pacing_for_cards(CoreState& state);
// After a change of the cards or their progress (the library's export flag set): arms the
// iCloud Drive copy when one is set up, and the tray and state refreshes, and wakes a pacing
// tick that had no card to offer. Nothing when no change is pending.
void schedule_cloud_export(CoreState& state);
// On "zv:event"; nothing when the manager's window is not open.
void emit_manager_event(CoreState& state, const zv_core::Json& event);

}  // namespace zorvane::core
