#pragma once
// The flying cards' engine on the core thread: the card cycle's state that the Touch Bar link
// reads and writes, and the exposure operations it reports to. Pacing, picking and exposure
// themselves are still to be written; the operations below do nothing yet.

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

// A speech request about a card: which parts (the whole card without roles), the part that
// triggered it with the parts still expected, and the request's three flags.
struct CardSpeech {
  std::optional<std::vector<std::string>> roles;
  std::optional<std::string> trigger;
  std::optional<std::vector<std::string>> expected;
  bool user = false;
  bool idle_start = false;
  bool hover = false;
};

// Not written yet: the exposure is not counted.
inline void record_card_shown(core::CoreState&, const std::string&, bool) {}
// Not written yet: no part is spoken and the last card's parts stay.
inline void on_card_part_shown(core::CoreState&, bool, const std::string&, const std::string&) {}
// Not written yet: nothing is spoken.
inline void request_card_speech(core::CoreState&, const std::string&, const CardSpeech&) {}

}  // namespace zorvane::engine
