/*
 * Passes the report of a destroyed window, by its label, to the code that keeps that window's
 * state. Labels that match no branch are ignored.
 */
#include "display/overlay_events.hpp"

#include "core/state.hpp"
#include "display/overlay_windows.hpp"
#include "lookup/window.hpp"
#include "manager/window.hpp"
#include "speech/window.hpp"

namespace zorvane::overlay {

using core::CoreState;

namespace {

constexpr uint64_t kDockCheckMs = 1200;

}  // namespace

void on_window_destroyed(CoreState& state, const std::string& label) {
  if (label == "manager") {
    manager::lift_shortcut_suspension(state);
    timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::DockCheck),
                      kDockCheckMs);
  } else if (label == "card" || label.starts_with("overlay-")) {
    overlay::forget_window(state, label);
  } else if (label == speech::kSpeechLabel && !speech::speech_window_exists(state)) {
    // Reached only when no speech window exists now, so a late report about an old window leaves a
    // newer one with the same label alone.
    speech::drop_speech_window(state, "窗口已关闭");
  } else if (label == lookup::kLabel) {
    lookup::on_window_destroyed(state);
  }
}

}  // namespace zorvane::overlay
