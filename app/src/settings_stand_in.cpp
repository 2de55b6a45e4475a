/*
 * Changes settings and snoozes, then brings the rest of the core state into line. update_settings
 * merges a patch, sanitises the result and goes on only if the settings map really changed;
 * set_enabled goes through it. The snooze pair writes the cycle state directly and re-applies the
 * run state itself.
 */
#include "settings_stand_in.hpp"

#include <algorithm>
#include <cmath>

#include "core_state.hpp"
#include "core_timers.hpp"
#include "engine_run_state.hpp"
#include "js.hpp"
#include "shortcuts.hpp"

namespace zorvane::core {

namespace {

constexpr int64_t kSettingsSaveMs = 400;
constexpr double kMaxSnoozeMinutes = 1440;
const timers::TimerKind kSnoozeEnd = timers::TimerKind::plain(timers::Kind::SnoozeEnd);

bool shortcut_changed(const zv_core::Json& before, const zv_core::Json& after) {
  return std::any_of(kShortcutTable.begin(), kShortcutTable.end(), [&](const ShortcutAction& a) {
    return zv_core::js::field_differs(before, a.settings_key, after[a.settings_key]);
  });
}

}  // namespace

void update_settings(CoreState& state, const zv_core::Json& patch) {
  const zv_core::Json before = zv_core::defaults::settings_map(state.settings);
  zv_core::Json merged = before;
  // A patch that is not an object adds nothing, leaving only the sanitising of the current values.
  if (patch.is_object())
    for (const auto& [key, value] : patch.items())
      merged[key] = value;
  zv_core::defaults::Settings next = zv_core::defaults::sanitize_settings(merged);
  const zv_core::Json after = zv_core::defaults::settings_map(next);
  // The comparison follows the sanitising, so a patch whose value is cleaned back to the old one
  // causes no save or refresh.
  if (after == before) return;
  state.settings = std::move(next);
  zv_core::store::mark_dirty(state.settings_store, zv_core::store::Millis(kSettingsSaveMs),
                             state.clock->now());
  if (shortcut_changed(before, after)) sync_shortcuts(state);
  apply_run_state(state);
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

void set_enabled(CoreState& state, bool value) {
  // Raised only around the update, so code running inside it can tell this change from others.
  state.applying_enabled_change = true;
  zv_core::Json patch = zv_core::Json::object();
  patch["enabled"] = value;
  update_settings(state, patch);
  state.applying_enabled_change = false;
}

void snooze(CoreState& state, const zv_core::Json& minutes) {
  if (state.cycle.quitting) return;
  const double wanted = zv_core::js::to_number(&minutes).value_or(0);
  // Input that is no finite number becomes 0 and is then raised to 1 minute; 5000 is cut to 1440.
  const double clamped = std::clamp(std::isfinite(wanted) ? wanted : 0.0, 1.0, kMaxSnoozeMinutes);
  const auto span = static_cast<int64_t>(clamped * 60'000);
  state.cycle.snooze_until_ms = state.clock->epoch_ms() + span;
  // The timer fires 50 ms after the stored end: 10 minutes arm 600,050 ms, so the snooze is
  // already over by then.
  timers::arm_timer(state.timers, kSnoozeEnd, static_cast<uint64_t>(span + 50));
  apply_run_state(state);
}

void cancel_snooze(CoreState& state) {
  state.cycle.snooze_until_ms = 0;
  timers::cancel_timer(state.timers, kSnoozeEnd);
  apply_run_state(state);
}

}  // namespace zorvane::core
