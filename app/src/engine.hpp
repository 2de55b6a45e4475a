#pragma once
// The flying cards' engine on the core thread: the card cycle's state. Pacing and picking are
// still to be written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::core {
struct CoreState;
}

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

struct CardCycle {
  std::optional<LastCard> last_card;
  bool hover_paused = false;
  bool quitting = false;
  bool tick_refused = false;
};

}  // namespace zorvane::engine
