#pragma once
// The flying cards' engine on the core thread: the card cycle's state, the pacing tick that
// decides when the next card may fly, and the run state reported to the manager and the tray.
// Picking and sending a card is in engine_pick, exposure and familiar marks in
// engine_exposure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "vocab/progress.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::engine {

using zv_core::Json;

// The card most recently sent to the display.
struct LastCard {
  std::string id;
  int64_t sent_ms = 0;
  uint64_t earlier = 0;            // instances of the same card already in flight when it was sent
  std::vector<std::string> parts;  // still to be spoken as they come into view, no duplicates
  bool shown = false;
  bool gone = false;
};

// The card most recently reported shown.
struct LastShown {
  std::string id;
  int64_t at_ms = 0;
};

// The familiar shortcut's last mark, with the record the card had before it (none: no record).
struct FamiliarUndo {
  std::string id;
  std::optional<zv_core::library::CardProgress> earlier;
};

inline constexpr size_t kRecentLimit = 12;

struct CardCycle {
  std::vector<std::string> recent;  // oldest first
  size_t recent_limit = kRecentLimit;
  std::optional<LastCard> last_card;
  std::optional<LastShown> last_shown;
  std::optional<FamiliarUndo> familiar_undo;
  int64_t last_tick_push_ms = 0;
  int64_t last_tray_refresh_ms = 0;
  int64_t snooze_until_ms = 0;  // 0: not snoozed
  bool hover_paused = false;
  bool suspended = false;  // screen locked or system asleep
  bool quitting = false;
  bool display_shown = false;
  bool tick_refused = false;
};

// Delays of the pacing tick, in milliseconds.
inline constexpr uint64_t kShowAgainMs = 700;
inline constexpr uint64_t kPullForwardMs = 300;
inline constexpr uint64_t kAwayRecheckMs = 2000;
inline constexpr uint64_t kRefusedRetryMs = 2000;
inline constexpr uint64_t kReadingTickMs = 5000;

// Save delays of progress.json: an exposure (and a pick that changed records) waits longer than
// a familiar mark, which the user expects to stick at once.
inline constexpr uint64_t kShownSaveMs = 5000;
inline constexpr uint64_t kFamiliarSaveMs = 400;

// The handler of the pacing timer.
void pacing_tick(core::CoreState& state);
// Re-arms the pacing tick at 300 ms when the last tick was refused and no quit is under way.
void pull_pacing_forward(core::CoreState& state);

// A real in [0, 1) from the state's random source.
double draw_unit(core::CoreState& state);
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

// {"state": "off" | "snoozed" | "running", "until": snooze end or 0}.
Json build_run_state_json(const core::CoreState& state);
bool is_running(const core::CoreState& state);

}  // namespace zorvane::engine
