/*
 * Turns a settings patch into new settings and lets the rest of the core follow. A patch is laid
 * over the current settings, sanitized and compared with them; what differs is stored, marked for
 * saving and passed as a list of changed keys to one reaction per area. The reactions read the new
 * values from the state, so the settings are replaced before they run. The snooze calls keep the
 * end time and its timer in step, and the run state is applied after both are set.
 */
#include "conductor/settings_changes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "books/reading.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "desktop/labels.hpp"
#include "display/engine.hpp"
#include "display/overlay_requests.hpp"
#include "display/run_state.hpp"
#include "display/shortcuts.hpp"
#include "helpers/audio_watch.hpp"
#include "lookup/window.hpp"
#include "manager/snapshot.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/js.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

using timers::Kind;
using timers::TimerKind;
using zv_core::Json;

constexpr uint64_t kSettingsSaveMs = 300;
constexpr int64_t kRelayoutDelayMs = 220;
constexpr double kMinSnoozeMinutes = 1;
constexpr double kMaxSnoozeMinutes = 1440;
constexpr uint64_t kSnoozeEndSlackMs = 50;

constexpr std::array<std::string_view, 6> kAudioWatcherKeys = {
    "quietWhenAudio", "quietWhenMic", "speakOnAppear", "speakOnHover", "bookSpeak", "enabled"};
constexpr std::array<std::string_view, 5> kShortcutKeys = {"shortcutToggle", "shortcutFamiliar",
                                                           "shortcutBookToggle", "shortcutBookBack",
                                                           "shortcutBookForward"};
constexpr std::array<std::string_view, 9> kBookLayoutKeys = {
    "bookFontSize", "bookRate",    "bookChunk",    "bookPosition", "bookFont",
    "bookSpacing",  "bookWordGap", "bookEmphasis", "bookRuby"};

const TimerKind kSnoozeEndKey = TimerKind::plain(Kind::SnoozeEnd);
const TimerKind kPacingKey = TimerKind::plain(Kind::PacingTick);

class Changes {
 public:
  explicit Changes(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  bool has(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }
  template <size_t N>
  bool any_of(const std::array<std::string_view, N>& keys) const {
    return std::any_of(keys.begin(), keys.end(), [this](std::string_view key) { return has(key); });
  }
  bool empty() const { return keys_.empty(); }

 private:
  std::vector<std::string> keys_;
};

void react_in_overlays(CoreState& state, const Changes& changes) {
  const zv_core::defaults::Settings& settings = state.settings;
  if (changes.has("displays")) overlay::sync_overlay_windows(state);
  if (changes.has("hover") || changes.has("speakOnHover")) overlay::update_cursor_tracking(state);
  if (changes.has("hover") && !settings.hover) overlay::dismiss_hover_card(state);
  // Screen capture cannot be refused on X11, so a change of `hideFromCapture` has no window
  // call to make; every ready overlay page still gets the whole new settings.
  std::vector<std::string> ready;
  // The labels are copied out first, so that no push runs while the window list is being walked.
  for (const overlay::OverlayWindow& window : state.overlay.windows)
    if (window.ready) ready.push_back(window.label);
  for (const std::string& label : ready)
    overlay::push_settings(state, label);
}

// Switching the lookup off hides the popup, switching it on does nothing here. A new source hides
// the popup and closes the window too, whichever source it is.
void react_in_lookup(CoreState& state, const Changes& changes) {
  if (changes.has("bookLookup") && !state.settings.bookLookup) lookup::hide_popup(state, false);
  if (changes.has("lookupSource")) {
    lookup::hide_popup(state, false);
    lookup::close_window(state);
  }
}

void react_in_run_state(CoreState& state, const Changes& changes) {
  if (changes.has("enabled")) {
    // A change that did not come through set_enabled takes the switch over from the program: with
    // the mark cleared, follow_reading no longer switches the cards off when the reader goes off.
    if (!state.applying_enabled_change) state.enabled_set_by_program = false;
    if (state.settings.enabled) {
      // Switching on also ends a snooze, and does so before the run state is applied, so that the
      // old end time is gone by then. Switching off leaves the end time and its timer alone.
      state.cycle.snooze_until_ms = 0;
      timers::cancel_timer(state.timers, kSnoozeEndKey);
    }
    engine::apply_run_state(state);
  } else if (changes.has("target") && !state.quitting && state.cycle.display_shown) {
    // Reached only when `enabled` did not change in the same patch. The display is asked for again
    // under the new target and the pacing tick is armed with the show-again delay, not the usual
    // interval.
    overlay::set_display_shown(state, true);
    timers::arm_timer(state.timers, kPacingKey, engine::kShowAgainMs);
  }
}

void react_in_speech(CoreState& state, const Changes& changes) {
  const bool engine_changed = changes.has("voiceEngine");
  bool cancel = engine_changed;
  if (changes.has("speakOnAppear") || changes.has("speakOnHover")) {
    // Speech goes on while either of the two settings is still on: with speakOnHover switched off
    // and speakOnAppear on, nothing is cancelled. A change of voice engine cancels in either case.
    cancel = engine_changed || (!state.settings.speakOnAppear && !state.settings.speakOnHover);
  }
  if (cancel) speech::cancel_speech(state);
  if (changes.any_of(kAudioWatcherKeys)) audio_watch::update_watcher(state);
  if (changes.has("audioIgnore") || changes.has("micIgnore")) {
    audio_watch::refresh_audio_status(state);
  }
}

void react_in_pacing(CoreState& state, const Changes& changes) {
  // Only a tick that is already armed gets the new interval; arming it regardless would start the
  // pacing where it is at rest.
  if (changes.has("intervalSec") && timers::is_armed(state.timers, kPacingKey)) {
    timers::arm_timer(state.timers, kPacingKey,
                      engine::next_interval_ms(state, state.settings.intervalSec));
  }
}

void react_in_reader(CoreState& state, const Changes& changes) {
  if (changes.any_of(kBookLayoutKeys)) {
    zv_core::reader::ReaderSession& reader = state.reader;
    // The delay runs from the first of several quick changes. With one at 0 ms and another at 100
    // ms, the place is still due at 220 ms, not 320, because a time already set is kept.
    if (reader.state != zv_core::reader::ReaderState::off && !reader.reseek_at) {
      reader.reseek_at = state.clock->epoch_ms() + kRelayoutDelayMs;
    }
    books::run_reader_effects(state);
  }
  if (changes.has("bookSpeak")) books::refresh_reading(state);
}

// Runs inside update_settings, after the new settings are in the state. The areas look only at
// their own keys, while the pacing wake, the tray refresh and the state push at the end follow
// every change.
void react(CoreState& state, const Changes& changes) {
  react_in_overlays(state, changes);
  react_in_lookup(state, changes);
  react_in_run_state(state, changes);
  react_in_speech(state, changes);
  react_in_pacing(state, changes);
  if (changes.any_of(kShortcutKeys)) display::sync_shortcuts(state);
  if (changes.has("launchAtLogin") && state.desktop.apply_login_item)
    state.desktop.apply_login_item(state.settings.launchAtLogin);
  react_in_reader(state, changes);
  core::wake_pacing_for_cards(state);
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

}  // namespace

// Walks the keys of `before`, so a key found only in `after` is not reported.
std::vector<std::string> changed_keys(const Json& before, const Json& after) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : before.items())
    if (zv_core::js::field_differs(after, key, value)) keys.push_back(key);
  return keys;
}

// A patch that is not an object adds nothing to the merge. Values are not checked one by one: the
// merged whole goes through sanitize_settings, so what is stored may differ from what was asked
// for.
void update_settings(CoreState& state, const Json& patch) {
  const Json before = zv_core::defaults::settings_map(state.settings);
  Json merged = before;
  if (patch.is_object()) {
    for (const auto& [key, value] : patch.items())
      merged[key] = value;
  }
  zv_core::defaults::Settings next = zv_core::defaults::sanitize_settings(merged);
  // Compared after sanitizing, so a patch whose values come out as the current ones ends here,
  // with no save and no reaction.
  const Changes changes(changed_keys(before, zv_core::defaults::settings_map(next)));
  if (changes.empty()) return;
  state.settings = std::move(next);
  zv_core::store::mark_dirty(state.settings_store, zv_core::store::Millis(kSettingsSaveMs),
                             state.clock->now());
  react(state, changes);
}

void set_enabled(CoreState& state, bool value) {
  // Set before the update, and also when the setting already has this value. True lets
  // follow_reading switch the cards off again once the reader is off; false takes that permission
  // back.
  state.enabled_set_by_program = value;
  // Up only during the update below, which runs its reactions before it returns. Without it
  // react_in_run_state would take this for a change from elsewhere and clear the mark just set.
  state.applying_enabled_change = true;
  Json patch = Json::object();
  patch["enabled"] = value;
  update_settings(state, patch);
  state.applying_enabled_change = false;
}

// Anything but a finite number counts as 0 and so becomes the one-minute minimum. 2.5 gives
// 150,000 ms; 5000 is held to 1440 minutes, 86,400,000 ms.
uint64_t snooze_ms(const Json& minutes) {
  const double number = zv_core::js::is_finite_number(&minutes).value_or(0);
  const double clamped = std::clamp(number, kMinSnoozeMinutes, kMaxSnoozeMinutes);
  return static_cast<uint64_t>(std::trunc(clamped * 60'000));
}

void snooze(CoreState& state, const Json& minutes) {
  if (state.quitting) return;
  const uint64_t length = snooze_ms(minutes);
  state.cycle.snooze_until_ms = state.clock->epoch_ms() + static_cast<int64_t>(length);
  // The timer is set a little past the stored end, so that the end has passed when it fires: for
  // one minute the end is 60,000 ms ahead and the timer 60,050.
  timers::arm_timer(state.timers, kSnoozeEndKey, length + kSnoozeEndSlackMs);
  engine::apply_run_state(state);
}

void end_snooze(CoreState& state) {
  state.cycle.snooze_until_ms = 0;
  timers::cancel_timer(state.timers, kSnoozeEndKey);
}

// Unlike end_snooze alone, this also applies the run state, so the cards follow at once.
void cancel_snooze(CoreState& state) {
  end_snooze(state);
  engine::apply_run_state(state);
}

void refresh_after_change(CoreState& state) {
  books::refresh_reading(state);
  display::sync_shortcuts(state);
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

void push_state(CoreState& state) {
  if (!state.desktop.has_window(desktop::kManagerLabel)) return;
  Json event = Json::object();
  event["type"] = "state";
  event["state"] = manager::build_state_snapshot(state);
  core::emit_manager_event(state, event);
}

}  // namespace zorvane::conductor
