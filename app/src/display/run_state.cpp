/*
 * Derives the overlay's visibility and the pacing tick afresh from the current state, then
 * schedules the tray and manager updates.
 */
#include "display/run_state.hpp"

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/overlay_display.hpp"

namespace zorvane::engine {

using core::CoreState;

void apply_run_state(CoreState& state) {
  // While quitting, no timer is armed and no refresh scheduled.
  if (state.quitting) return;
  const timers::TimerKind pacing = timers::TimerKind::plain(timers::Kind::PacingTick);
  const bool suspended = state.cycle.suspended;
  // The tick armed here, or none, replaces one resting for cards.
  state.cycle.awaiting_cards = false;
  if (engine::is_running(state)) {
    overlay::set_display_shown(state, !suspended);
    // Cancelled before the suspension test, so that a suspended cycle keeps no tick from earlier.
    timers::cancel_timer(state.timers, pacing);
    if (!suspended) timers::arm_timer(state.timers, pacing, engine::kShowAgainMs);
  } else {
    overlay::set_display_shown(state, false);
    timers::cancel_timer(state.timers, pacing);
  }
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

}  // namespace zorvane::engine
