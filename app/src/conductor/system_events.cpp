/*
 * Folds two separate flags, screen locked and system asleep, into the card cycle's one suspended
 * flag and acts when that combined value flips; screen changes go to the timer table instead.
 */
#include "conductor/system_events.hpp"

#include "books/reading.hpp"
#include "core/state.hpp"
#include "display/run_state.hpp"
#include "manager/window.hpp"

namespace zorvane::conductor {

using core::CoreState;

void on_system_notification(CoreState& state, uint8_t kind) {
  switch (kind) {
    case 0:
      state.screen_locked = true;
      break;
    case 1:
      state.screen_locked = false;
      break;
    case 2:
      state.system_asleep = true;
      break;
    case 3:
      state.system_asleep = false;
      break;
    case 4:
      on_screens_changed(state);
      return;
    default:
      return;
  }
  const bool suspended = state.screen_locked || state.system_asleep;
  // Locked, then asleep, then awake leaves suspended true throughout, so reading is paused once
  // and the run state is not applied again until the unlock.
  if (suspended == state.cycle.suspended) return;
  state.cycle.suspended = suspended;
  if (suspended) books::pause_reading(state, "away");
  engine::apply_run_state(state);
}

void on_screens_changed(CoreState& state) {
  timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::OverlaySync),
                    kOverlayResyncMs);
}

void reopen_manager(CoreState& state) {
  manager::open_window(state, std::nullopt);
}

}  // namespace zorvane::conductor
