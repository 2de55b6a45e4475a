#pragma once
// Speech's part of the core state.

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane::speech {

struct SpeechState {
  bool group_in_progress = false;
  bool current_is_automatic = false;  // the current group came from an automatic request
  int64_t last_end_ms = 0;            // wall-clock time the last group ended
  // The card whose speech is in progress.
  std::optional<std::string> speaking_card;
};

}  // namespace zorvane::speech
