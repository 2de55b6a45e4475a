/*
 * Reports whether a speech group is running, and ends it by clearing that one flag in the core
 * state. The other entry points have empty bodies and leave the state untouched.
 */
#include "speech.hpp"

#include "core_state.hpp"

namespace zorvane::speech {

bool speech_in_progress(const core::CoreState& state) {
  return state.speech.group_in_progress;
}

void handle_speech_channel(core::CoreState&, const std::string&, const std::vector<Json>&) {}

void finish_speech(core::CoreState& state, std::optional<Json>) {
  state.speech.group_in_progress = false;
}

void close_speech_window(core::CoreState&) {}

void forget_expected_card(core::CoreState&, const std::optional<std::string>&) {}

void answer_pending_reply(core::CoreState&, uint64_t, Json) {}

}  // namespace zorvane::speech
