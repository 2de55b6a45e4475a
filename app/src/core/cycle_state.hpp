#pragma once
// The card cycle's part of the core state: the cards sent and shown lately, the familiar
// shortcut's undo, and the flags that pace the next card.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zv_core/vocab/progress.hpp"

namespace zorvane::engine {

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
  int64_t snooze_until_ms = 0;  // 0: not snoozed
  bool hover_paused = false;
  bool suspended = false;  // screen locked or system asleep
  bool quitting = false;
  bool display_shown = false;
  bool tick_refused = false;
  // The last tick had a card but its target had not come up: no overlay page ready, or the Touch
  // Bar helper not yet ready.
  bool tick_found_no_target = false;
  // The user is away and the desktop will tell of the next input: the tick waits for it, unarmed.
  bool awaiting_return = false;
  // The last tick found no card it could offer: the tick looks again only once the user could
  // count as away, unless a change to the cards, the settings or the reading brings it forward.
  bool awaiting_cards = false;
};

}  // namespace zorvane::engine
