#include "speech/requests.hpp"

#include "core/state.hpp"
#include "display/engine.hpp"

namespace zorvane::speech {

bool speech_in_progress(const core::CoreState& state) {
  return state.speech.group_in_progress;
}

bool speech_idle(const core::CoreState& state) {
  return !state.speech.group_in_progress;
}

void request_speech(core::CoreState&, SpeechCard, SpeechRequest) {}

void cancel_speech(core::CoreState& state) {
  state.speech.group_in_progress = false;
  state.speech.current_is_automatic = false;
  state.speech.last_end_ms = state.clock->epoch_ms();
  state.speech.speaking_card.reset();
}

void handle_speech_channel(core::CoreState&, const std::string&, const std::vector<Json>&) {}

void finish_speech(core::CoreState& state, std::optional<Json>) {
  state.speech.group_in_progress = false;
  state.speech.current_is_automatic = false;
  state.speech.last_end_ms = state.clock->epoch_ms();
  state.speech.speaking_card.reset();
  engine::pull_pacing_forward(state);
}

void close_speech_window(core::CoreState&) {}

void forget_expected_card(core::CoreState&, const std::optional<std::string>&) {}

void answer_pending_reply(core::CoreState&, uint64_t, Json) {}

}  // namespace zorvane::speech
