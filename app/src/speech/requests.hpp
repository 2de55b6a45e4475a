#pragma once
// speech/: speech of cards, cues and book segments through the hidden speech window.
//
// Speech through the hidden speech window. So far only the entry points the core loop calls;
// the queue, its policy and the window protocol are still to be written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "speech/state.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::speech {

using zv_core::Json;

// A card's texts for speech, with its deck's speech language.
struct SpeechCard {
  std::string front;
  std::string reading;
  std::string back;
  std::string example;
  std::string lang;
  std::string id;
};

// What to speak: the named roles ("word", "back", "example", "translation"), a cue line, or
// the whole card.
enum class SpeechWhat { roles, cue, whole_card };

struct SpeechRequest {
  SpeechWhat what = SpeechWhat::whole_card;
  std::vector<std::string> roles;
  std::optional<std::string> trigger;                // the part that came into view
  std::optional<std::vector<std::string>> expected;  // the card's parts still to come
  bool user = false;
  bool hover = false;
  bool idle_start = false;
};

bool speech_in_progress(const core::CoreState& state);
// No group is being spoken and nothing waits in the queue.
bool speech_idle(const core::CoreState& state);
// Not written yet: the request is dropped.
void request_speech(core::CoreState& state, SpeechCard card, SpeechRequest request);
// Not written yet beyond ending the current group.
void cancel_speech(core::CoreState& state);
// Page requests on the "speech" channel. Not written yet: every request is ignored.
void handle_speech_channel(core::CoreState& state, const std::string& name,
                           const std::vector<Json>& args);
// Ends the current group (without a result as interrupted) and lets a tick that waited for it
// come sooner. Not written yet beyond that.
void finish_speech(core::CoreState& state, std::optional<Json> result);
// Not written yet: there is no speech window to close.
void close_speech_window(core::CoreState& state);
// Not written yet: no expected-card record is ever held.
void forget_expected_card(core::CoreState& state, const std::optional<std::string>& card_id);
// Not written yet: no reply is ever registered under a token.
void answer_pending_reply(core::CoreState& state, uint64_t token, Json answer);

}  // namespace zorvane::speech
