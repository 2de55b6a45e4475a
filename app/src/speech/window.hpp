#pragma once
// The hidden speech window and its group protocol: built on demand, jobs wait until its page
// says it is ready, one group at a time goes out on "speech:play", and the page's "started"
// and "done" answers become replies for the requesters. Closed after five idle minutes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/speech_state.hpp"
#include "desktop/labels.hpp"
#include "desktop/types.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::speech {

using desktop::kSpeechLabel;
inline constexpr uint64_t kWindowIdleMs = 300000;
inline constexpr uint64_t kReplyTimeoutMs = 8000;
inline constexpr int64_t kWakeMs = 120000;
inline constexpr const char* kEngineLabel = "system";

struct SpeechItem {
  std::string text;
  std::string lang;
};

// How a group's items go out once the window is ready.
struct PlayRequestGroup {
  Responder responder;
  uint64_t token = 0;
};
struct PlayReaderGroup {
  uint64_t token = 0;
};

bool speech_window_exists(const core::CoreState& state);
void with_speech_window(core::CoreState& state, WindowJob job);
// A request group: answers "busy" when superseded before the window was ready, "closed" when
// the window failed, and otherwise registers the pending reply and plays.
void play_items(core::CoreState& state, std::vector<SpeechItem> items, PlayRequestGroup group);
// A reader group: plays when ready; a failed window ends the group as "closed".
void play_items(core::CoreState& state, std::vector<SpeechItem> items, PlayReaderGroup group);
void send_play(core::CoreState& state, uint64_t token, const std::vector<SpeechItem>& items);
void answer_pending_reply(core::CoreState& state, uint64_t token, Json answer);
// Every pending reply answered "closed" (at quit).
void close_pending_replies(core::CoreState& state);
void handle_speech_channel(core::CoreState& state, const std::string& name,
                           const std::vector<Json>& args);
void drop_speech_window(core::CoreState& state, const std::string& text);
void close_speech_window(core::CoreState& state);
// The window's page process is being let go: the window closes now when no speech is under way,
// otherwise as soon as it ends, and the next speech builds it again in the new process.
void retire_speech_window(core::CoreState& state);
// Keeps the output device awake for the next two minutes (the manager's prepareSpeech).
void wake_speech_page(core::CoreState& state);

}  // namespace zorvane::speech
