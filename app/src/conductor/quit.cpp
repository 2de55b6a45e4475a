#include "conductor/quit.hpp"

#include "books/reading.hpp"
#include "conductor/settings_changes.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "display/card_window.hpp"
#include "display/overlay_windows.hpp"
#include "display/shortcuts.hpp"
#include "display/touchbar_link.hpp"
#include "helpers/audio_watch.hpp"
#include "helpers/link.hpp"
#include "lookup/window.hpp"
#include "speech/requests.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

using timers::Kind;
using timers::TimerKind;

void cancel(CoreState& state, const TimerKind& key) {
  timers::cancel_timer(state.timers, key);
}

void stop_cards(CoreState& state) {
  speech::cancel_speech(state);
  cancel(state, TimerKind::plain(Kind::PacingTick));
  cancel(state, TimerKind::plain(Kind::SnoozeEnd));
}

void stop_display(CoreState& state) {
  state.overlay.overlays_wanted = false;
  state.overlay.overlays_closing = true;
  cancel(state, TimerKind::plain(Kind::OverlaySync));
  std::vector<uint32_t> displays;
  for (const overlay::OverlayWindow& window : state.overlay.windows)
    displays.push_back(window.display_number);
  for (const uint32_t display : displays)
    overlay::close_overlay_window(state, display);
  overlay::close_card_window(state);
  overlay::update_cursor_tracking(state);
}

void stop_helpers(CoreState& state) {
  state.touchbar.wanted = false;
  state.touchbar.stopped_for_good = true;
  touchbar::stop_helper(state);
  state.audio.wanted = false;
  state.audio.stopped_for_good = true;
  audio_watch::stop_audio_helper(state);
  for (timers::AudioSub sub : {timers::AudioSub::LoudRelease, timers::AudioSub::LoudCancel,
                               timers::AudioSub::ListeningRelease, timers::AudioSub::StatusRecheck,
                               timers::AudioSub::OwnPidTimeout})
    cancel(state, TimerKind::audio(sub));
}

void close_speech(CoreState& state) {
  speech::cancel_speech(state);
  speech::close_pending_replies(state);
  cancel(state, TimerKind::speech(timers::SpeechSub::WindowIdleClose));
  speech::close_speech_window(state);
}

void stop_inbox(CoreState& state) {
  state.inbox_watcher.reset();
  state.inbox_folder.reset();
  cancel(state, TimerKind::plain(Kind::InboxRescan));
  cancel(state, TimerKind::plain(Kind::InboxPoll));
}

void finish_cloud_copy(CoreState& state) {
  if (state.cloud) zv_core::cloud_export::finish_at_quit(*state.cloud, state.library);
  cancel(state, TimerKind::plain(Kind::CloudCopyDue));
}

void hand_over_to_shell(CoreState& state) {
  if (state.desktop.end_program) state.desktop.end_program();
}

}  // namespace

void quit_app(CoreState& state) {
  if (state.quitting) return;
  state.quitting = true;
  state.cycle.quitting = true;
  stop_cards(state);
  // The files before any window call: a call into a display that has gone away ends the
  // process on the spot, and whatever was still unsaved with it.
  finish_cloud_copy(state);
  save_all(state);
  state.lookup.quitting = true;
  lookup::close_window(state);
  books::quit_reader(state);
  stop_display(state);
  stop_helpers(state);
  close_speech(state);
  stop_inbox(state);
  // What the steps above changed: the reader's place, the display switched back off.
  save_all(state);
  display::unregister_all_shortcuts(state);
  timers::arm_timer(state.timers, TimerKind::plain(Kind::QuitWatchdog), kQuitWatchdogMs);
  hand_over_to_shell(state);
}

void save_all_on_exit(CoreState& state, std::promise<void> done) {
  save_all(state);
  // The process ends once this job answers; a helper still running then (a kill timer never
  // fires in a process that has gone) would outlive it. The stop is the quit's own when the
  // loop ended some other way.
  stop_helpers(state);
  helper::end_link_helpers(state.touchbar.helper, state.timers);
  helper::end_link_helpers(state.audio.helper, state.timers);
  done.set_value();
}

}  // namespace zorvane::conductor
