/*
 * Maps a fired timer key to the work it stands for. The key's kind picks the handler; for speech,
 * Touch Bar, audio and lookup keys, sub then picks the case inside that subsystem. A fired key is
 * already out of the table, so a timer repeats when it is armed again, as the inbox poll does.
 * Several handlers test the current state before acting, since it may have changed while the timer
 * was waiting.
 */
#include "conductor/timers.hpp"

#include <cstdlib>

#include "books/reading.hpp"
#include "conductor/settings_changes.hpp"
#include "conductor/setup.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/overlay_requests.hpp"
#include "display/touchbar_link.hpp"
#include "display/tray_model.hpp"
#include "helpers/audio_watch.hpp"
#include "lookup/window.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/vocab/cloud_export.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

using timers::AudioSub;
using timers::Kind;
using timers::LookupSub;
using timers::SpeechSub;
using timers::TimerKind;
using timers::TouchBarSub;

void fire_speech_timer(CoreState& state, const TimerKind& key) {
  switch (static_cast<SpeechSub>(key.sub)) {
    case SpeechSub::GroupTimeout:
      speech::finish_speech(state, std::nullopt);
      return;
    case SpeechSub::WindowIdleClose:
      // Speech may have started again since this was armed; the window then stays open.
      if (!speech::speech_in_progress(state)) speech::close_speech_window(state);
      return;
    case SpeechSub::ReplyTimeout:
      // Running out of time counts as success: the reply that payload names is answered with ok
      // true, not with an error.
      speech::answer_pending_reply(state, key.payload, zv_core::Json{{"ok", true}});
      return;
  }
}

void fire_touchbar_timer(CoreState& state, const TimerKind& key) {
  touchbar::TouchBarLink& link = state.touchbar;
  switch (static_cast<TouchBarSub>(key.sub)) {
    case TouchBarSub::Restart:
      // Starts nothing if the helper is no longer wanted, has been stopped for good or already has
      // a process, so a late restart cannot launch a second one.
      if (link.wanted && !link.stopped_for_good && !link.helper.process) {
        touchbar::start_helper(state);
      }
      return;
    case TouchBarSub::Kill:
      helper::kill_stopping_helper(link.helper, key.payload);
      return;
  }
}

void fire_lookup_timer(CoreState& state, const TimerKind& key) {
  lookup::fire_timer(state, static_cast<LookupSub>(key.sub));
}

void fire_inbox_poll(CoreState& state) {
  rescan_inbox(state);
  // The inbox's slow timer also finds data files removed with their folder, where no watcher
  // noticed the folder go.
  core::rewrite_missing_files(state);
  // The poll keeps itself going by arming the next one here, 20 seconds on. Without a stored
  // folder, or while quitting, it arms nothing and the chain ends.
  if (state.inbox_folder && !state.quitting) {
    timers::arm_timer(state.timers, TimerKind::plain(Kind::InboxPoll), kInboxPollMs);
  }
}

void fire_cloud_copy(CoreState& state) {
  // Whether a copy is due is judged by the time of firing, so a timer that comes too early copies
  // nothing.
  if (state.cloud && zv_core::cloud_export::copy_due(*state.cloud, state.clock->now())) {
    zv_core::cloud_export::export_library(*state.cloud, state.library);
  }
}

}  // namespace

void fire_timer(CoreState& state, const TimerKind& key) {
  switch (key.kind) {
    case Kind::QuitWatchdog:
      // Ends the process at once without running destructors or exit handlers, so a hang in either
      // cannot hold up the quit.
      std::_Exit(0);
    case Kind::SpeechTimer:
      fire_speech_timer(state, key);
      return;
    case Kind::TouchBarHelper:
      fire_touchbar_timer(state, key);
      return;
    case Kind::AudioHelper:
      audio_watch::fire_audio_timer(state, static_cast<AudioSub>(key.sub), key.payload);
      return;
    case Kind::LookupTimer:
      fire_lookup_timer(state, key);
      return;
    case Kind::PacingTick:
      engine::pacing_tick(state);
      return;
    case Kind::InboxRescan:
      // A single pass: unlike the poll, this case does not arm itself again.
      rescan_inbox(state);
      return;
    case Kind::InboxPoll:
      fire_inbox_poll(state);
      return;
    case Kind::CloudCopyDue:
      fire_cloud_copy(state);
      return;
    case Kind::OverlaySync:
      overlay::sync_overlay_windows(state);
      return;
    case Kind::CursorTrack:
      overlay::track_cursor(state);
      return;
    case Kind::PageRenewal:
      overlay::page_renewal_tick(state);
      return;
    case Kind::StatePush:
      push_state(state);
      return;
    case Kind::SnoozeEnd:
      cancel_snooze(state);
      return;
    case Kind::HoverCardTimeout:
      overlay::dismiss_hover_card(state);
      return;
    case Kind::CardWindowClose:
      overlay::close_card_window(state);
      return;
    case Kind::HoverLeaveCheck:
      overlay::check_hover_leave(state);
      return;
    case Kind::TrayRefresh:
      display::refresh_tray(state);
      return;
    case Kind::ReaderTimer:
      books::on_reader_timer(state);
      return;
    case Kind::DockCheck:
      return;
    case Kind::SaveRetry:
      core::retry_failed_saves(state);
      return;
  }
}

}  // namespace zorvane::conductor
