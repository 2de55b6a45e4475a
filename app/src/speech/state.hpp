#pragma once
// Speech's part of the core state.

#include <optional>
#include <string>

namespace zorvane::speech {

struct SpeechState {
  bool group_in_progress = false;
  // The card whose speech is in progress.
  std::optional<std::string> speaking_card;
};

}  // namespace zorvane::speech
