#pragma once
// What happens when a flying card really appears: its progress and today's count, the
// automatic speech of its parts, and the bookkeeping of the last card that the pacing waits
// on. Not written yet: the operations below do nothing.

#include <optional>
#include <string>
#include <vector>

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::engine {

inline void record_card_shown(core::CoreState&, const std::string&, bool) {}
// `part` is "word", "back", "example", or "cue" for the cue line spoken before a card.
inline void on_card_part_shown(core::CoreState&, bool, const std::string&, const std::string&) {}

// A speech request about a card: the whole card unless roles are named, the part that
// triggered it with the parts still expected, and the request's three flags.
struct CardSpeech {
  std::vector<std::string> roles;
  std::optional<std::string> trigger;
  std::optional<std::vector<std::string>> expected;
  bool user = false;
  bool idle_start = false;
  bool hover = false;
};
inline void request_card_speech(core::CoreState&, const std::string&, CardSpeech) {}

}  // namespace zorvane::engine
