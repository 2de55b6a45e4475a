/*
 * Reads two facts about speech groups from the core state; the automatic mark counts only during a
 * group.
 */
#include "speech/group_status.hpp"

#include "core/state.hpp"

namespace zorvane::speech {

bool automatic_group_current(const core::CoreState& state) {
  return state.speech.group_in_progress && state.speech.current_is_automatic;
}

int64_t last_speech_end_ms(const core::CoreState& state) {
  return state.speech.last_end_ms;
}

}  // namespace zorvane::speech
