#include "overlay_events.hpp"

#include "core_state.hpp"
#include "lib.hpp"
#include "overlay_windows.hpp"

namespace zorvane::core {

void on_system_notification(CoreState& state, uint8_t kind) {
  switch (static_cast<lib::SystemNotice>(kind)) {
    case lib::SystemNotice::screens_changed:
      timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::OverlaySync),
                        overlay::kScreensChangedSyncMs);
      return;
    case lib::SystemNotice::screen_locked:
    case lib::SystemNotice::screen_unlocked:
    case lib::SystemNotice::will_sleep:
    case lib::SystemNotice::did_wake:
      return;
  }
}

void on_window_destroyed(CoreState& state, const std::string& label) {
  if (label == "card" || label.starts_with("overlay-")) overlay::forget_window(state, label);
}

}  // namespace zorvane::core
