/*
 * Routes a window's end by its label. A destroyed window has its records dropped, while an ended
 * page process leads to the window being closed or its page reloaded. A label that no branch knows
 * is ignored when its window is destroyed but reloaded when its page ends.
 */
#include "conductor/window_events.hpp"

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "desktop/labels.hpp"
#include "display/card_window.hpp"
#include "display/overlay_windows.hpp"
#include "lookup/window.hpp"
#include "manager/window.hpp"
#include "speech/window.hpp"
#include "zv_core/base/log.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

constexpr uint64_t kDockCheckMs = 1200;

}  // namespace

void on_window_destroyed(CoreState& state, const std::string& label) {
  if (label == core::kManagerLabel) {
    manager::lift_shortcut_suspension(state);
    timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::DockCheck),
                      kDockCheckMs);
  } else if (label == overlay::kCardLabel || desktop::is_overlay_label(label)) {
    overlay::forget_window(state, label);
  } else if (label == speech::kSpeechLabel && !speech::speech_window_exists(state)) {
    // Reached only when no speech window exists now, so a late report about an old window does not
    // drop one that has since taken its label.
    speech::drop_speech_window(state, "窗口已关闭");
  } else if (label == desktop::kLookupLabel) {
    lookup::on_window_destroyed(state);
  }
}

void handle_page_ended(CoreState& state, const std::string& label) {
  // Quitting ends every page process: nothing has failed and nothing is to be restored.
  if (state.quitting) return;
  zv_core::log::line("[page] " + label + " 的页面进程退出了");
  if (label == speech::kSpeechLabel) {
    // Speech has its window closed here before its record is dropped; the lookup, card and overlay
    // branches leave the closing to their subsystem.
    state.desktop.close_window(label);
    speech::drop_speech_window(state, "渲染进程退出");
  } else if (label == desktop::kLookupLabel) {
    lookup::close_window(state);
  } else if (label == overlay::kCardLabel) {
    overlay::close_card_window(state);
  } else if (desktop::is_overlay_label(label)) {
    overlay::close_crashed_window(state, label);
  } else if (const auto& reload = state.desktop.reload_page) {
    // The reload call may be unset; the test above then leaves the page as it is.
    reload(label);
  }
}

}  // namespace zorvane::conductor
