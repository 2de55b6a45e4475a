#include "core/refreshes.hpp"

#include <cstdint>

#include "core/state.hpp"

namespace zorvane::core {

namespace {

using timers::Kind;
using timers::TimerKind;

constexpr uint64_t kStatePushMs = 40;
constexpr uint64_t kTrayRefreshMs = 250;
constexpr uint64_t kPullForwardMs = 300;

void arm_unless_armed(CoreState& state, Kind kind, uint64_t delay_ms) {
  const TimerKind key = TimerKind::plain(kind);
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

void emit_manager_event(CoreState& state, const zv_core::Json& event) {
  state.desktop.emit_to_window(kManagerLabel, "zv:event", event);
}

}  // namespace zorvane::core
