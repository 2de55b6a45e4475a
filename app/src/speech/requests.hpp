#pragma once
// speech/: speech of cards, cues and book segments through the hidden speech window. It stands
// on core/ and the folders below it.
//
// The one policy every speech request passes: speak now, queue behind the card that speaks,
// refuse, or stay quiet while other applications play sound or the microphone is in use. It
// builds the parts to speak, starts a group on the speech window and answers the requester.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/speech_state.hpp"
#include "speech/window.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::speech {

inline constexpr size_t kRecentCards = 32;
inline constexpr int64_t kExpectedHoldMs = 60000;
inline constexpr uint64_t kGroupTimeoutMs = 45000;

struct SpeechRequest {
  SpeechWhat what = SpeechWhat::whole_card;
  std::vector<std::string> roles;
  std::optional<std::string> trigger;                // the part that came into view
  std::optional<std::vector<std::string>> expected;  // the card's parts still to come
  bool user = false;
  bool hover = false;
  bool idle_start = false;
  Responder responder;  // empty: the reply goes nowhere
};

bool speech_in_progress(const core::CoreState& state);
// No group is being spoken and nothing waits in the queue.
bool speech_idle(const core::CoreState& state);
bool automatic_group_current(const core::CoreState& state);

void request_speech(core::CoreState& state, SpeechCard card, SpeechRequest request);
// Posts the reply to the responder as a job of its own; an empty responder drops it.
void send_reply(core::CoreState& state, const Responder& responder, Json reply);
Json failure_reply(const std::string& reason);
// Takes the group waiter and sends it the reply.
void answer_group_waiter(core::CoreState& state, Json reply);
// Ends the current group; without a result it ended as interrupted.
void finish_speech(core::CoreState& state, std::optional<Json> result);
// Stops all speech at once.
void cancel_speech(core::CoreState& state);
// Stops the current group only when it came from automatic speech (the loud check).
void cancel_automatic_speech(core::CoreState& state);
// Clears the expected card when it is that card, or always without a key.
void forget_expected_card(core::CoreState& state, const std::optional<std::string>& card_id);
// Another application plays sound or uses the microphone, as the settings count it.
bool quiet_now(const core::CoreState& state);
// The quiet rules: automatic speech stays quiet while the microphone is in use or other
// programs play sound (as the settings ask); hover speech only for the microphone.
bool automatic_speech_quiet(const core::CoreState& state);
bool hover_speech_quiet(const core::CoreState& state);
// Reads one book segment at once, superseding any group, with the responder as the group
// waiter: it hears the group's end, or at once "closed" while quitting and "quiet".
void speak_book_item(core::CoreState& state, const std::string& text, const std::string& lang,
                     Responder responder);

}  // namespace zorvane::speech
