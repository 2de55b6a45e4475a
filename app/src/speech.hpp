#pragma once
// Speech through the hidden speech window. So far only the entry points the core loop calls;
// the queue, its policy and the window protocol are still to be written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::speech {

using zv_core::Json;

struct SpeechState {
  bool group_in_progress = false;
};

bool speech_in_progress(const core::CoreState& state);
// Page requests on the "speech" channel. Not written yet: every request is ignored.
void handle_speech_channel(core::CoreState& state, const std::string& name,
                           const std::vector<Json>& args);
// Ends the current group; without a result as interrupted. Not written yet beyond that.
void finish_speech(core::CoreState& state, std::optional<Json> result);
// Not written yet: there is no speech window to close.
void close_speech_window(core::CoreState& state);
// Not written yet: no expected-card record is ever held.
void forget_expected_card(core::CoreState& state, const std::optional<std::string>& card_id);
// Not written yet: no reply is ever registered under a token.
void answer_pending_reply(core::CoreState& state, uint64_t token, Json answer);

}  // namespace zorvane::speech
