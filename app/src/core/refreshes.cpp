/*
 * Turns changes in the core state into armed timers instead of doing the work at once; only
 * manager events go straight to the window. The push, tray and copy timers keep a deadline already
 * running, while the pacing functions arm theirs regardless. schedule_cloud_export consumes the
 * library's pending flag, then reaches the pacing wake and both refreshes.
 */
#include "core/refreshes.hpp"

#include <cstdint>
#include <utility>

#include "core/state.hpp"
#include "zv_core/vocab/cloud_export.hpp"

namespace zorvane::core {

namespace {

using timers::Kind;
using timers::TimerKind;

constexpr uint64_t kStatePushMs = 40;
constexpr uint64_t kTrayRefreshMs = 250;
constexpr uint64_t kPullForwardMs = 300;

void arm_unless_armed(CoreState& state, Kind kind, uint64_t delay_ms) {
  const TimerKind key = TimerKind::plain(kind);
  // Keeping the first deadline means steady changes cannot postpone the work: changes at 0 and 30
  // ms share the push due at 40 ms.
  if (!timers::is_armed(state.timers, key)) timers::arm_timer(state.timers, key, delay_ms);
}

}  // namespace

void schedule_state_push(CoreState& state) {
  arm_unless_armed(state, Kind::StatePush, kStatePushMs);
}

void schedule_tray_refresh(CoreState& state) {
  arm_unless_armed(state, Kind::TrayRefresh, kTrayRefreshMs);
}

void pull_pacing_forward(CoreState& state) {
  if (state.cycle.tick_refused && !state.cycle.quitting) {
    timers::arm_timer(state.timers, TimerKind::plain(Kind::PacingTick), kPullForwardMs);
  }
}

void wake_pacing_for_cards(CoreState& state) {
  // The exchange clears the flag even while quitting, so one wait for cards gives at most one
  // wake.
  if (!std::exchange(state.cycle.awaiting_cards, false) || state.cycle.quitting) return;
  timers::arm_timer(state.timers, TimerKind::plain(Kind::PacingTick), kPullForwardMs);
}

void schedule_cloud_export(CoreState& state) {
  const bool pending = state.library.export_pending;
  state.library.export_pending = false;
  if (!pending) return;
  wake_pacing_for_cards(state);
  if (state.cloud) {
    const auto left = zv_core::cloud_export::schedule_copy(*state.cloud, state.clock->now());
    const TimerKind copy_key = TimerKind::plain(Kind::CloudCopyDue);
    if (left && !timers::is_armed(state.timers, copy_key)) {
      timers::arm_timer(state.timers, copy_key, static_cast<uint64_t>(left->count()));
    }
  }
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

void emit_manager_event(CoreState& state, const zv_core::Json& event) {
  state.desktop.emit_to_window(kManagerLabel, "zv:event", event);
}

}  // namespace zorvane::core
