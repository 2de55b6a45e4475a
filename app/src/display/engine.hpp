#pragma once
// display/: the flying cards: pacing, picking, exposure and the run state, the overlay
// windows and the card window, the Touch Bar as their second target, the tray's menu and the
// shortcuts. It stands on books/ and the folders below it; the desktop is reached through the
// ports of desktop/ports.hpp.
//
// The flying cards' engine on the core thread: the card cycle's state, the pacing tick that
// decides when the next card may fly, and the run state reported to the manager and the tray.
// Picking and sending a card is in engine_pick, exposure and familiar marks in
// engine_exposure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cycle_state.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::engine {

using zv_core::Json;

// Delays of the pacing tick, in milliseconds. The away recheck serves only a desktop that cannot
// tell of the user's next input.
inline constexpr uint64_t kShowAgainMs = 700;
inline constexpr uint64_t kAwayRecheckMs = 2000;
inline constexpr uint64_t kRefusedRetryMs = 2000;
inline constexpr uint64_t kReadingTickMs = 5000;

// Save delays of progress.json: an exposure (and a pick that changed records) waits longer than
// a familiar mark, which the user expects to stick at once.
inline constexpr uint64_t kShownSaveMs = 5000;
inline constexpr uint64_t kFamiliarSaveMs = 400;

// The handler of the pacing timer.
void pacing_tick(core::CoreState& state);
// Runs the pacing tick now when the last tick found its target not yet up (no overlay page
// ready, or the Touch Bar helper not ready) to take a card.
void tick_on_target_ready(core::CoreState& state);

// intervalSec × 1000 × (0.5 + a draw), whole milliseconds.
uint64_t next_interval_ms(core::CoreState& state, double interval_sec);
// The same for a given draw; a negative or non-finite product gives 0, a huge one saturates.
uint64_t interval_for_draw(double interval_sec, double draw);

// Seconds without input after which the user counts as away; 0 minutes or fewer: a day.
double idle_limit_seconds(int64_t minutes);
// The reading band nudges the user shortly before the book's idle pause.
bool nudge_wanted(int64_t book_idle_min, double idle_seconds);

// The manager's preview: one card now, or {"ok": false, "reason"} saying why not ("off",
// "reading", "starting", "busy", "empty").
Json preview_card(core::CoreState& state);

enum class RunMode { off, snoozed, running };
struct RunState {
  RunMode mode = RunMode::off;
  int64_t until_ms = 0;  // the snooze's end; 0 unless snoozed
};
RunState run_state(const core::CoreState& state);
// {"state": "off" | "snoozed" | "running", "until": snooze end or 0}.
Json build_run_state_json(const core::CoreState& state);
bool is_running(const core::CoreState& state);

}  // namespace zorvane::engine
