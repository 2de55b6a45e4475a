#pragma once
// Speech's part of the core state: the group now speaking, the queue behind it, what the
// policy remembers of recent cards, and the hidden speech window with its waiting jobs.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zv_core/base/json.hpp"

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
// the card's parts as the settings choose them.
enum class SpeechWhat { roles, cue, whole_card };

// Receives the reply to a request, on the core thread, as a job of its own.
using Responder = std::function<void(core::CoreState&, const Json& reply)>;
// Runs once the window is ready (no error) or could not be had (the error's text).
using WindowJob = std::function<void(core::CoreState&, const std::optional<std::string>& error)>;

struct QueuedSpeech {
  SpeechCard card;
  SpeechWhat what = SpeechWhat::whole_card;
  std::vector<std::string> roles;
};

struct RecentCard {
  std::string key;
  bool accepted = false;
  std::set<std::string> heard;
  bool repeats_done = false;
};

struct ExpectedCard {
  std::string key;
  std::set<std::string> roles;
  int64_t time_ms = 0;
};

struct GroupWaiter {
  Responder responder;
  uint64_t token = 0;
};

struct PendingReply {
  std::string engine;
  Responder responder;
};

enum class WindowState { absent, loading, ready };

struct SpeechState {
  uint64_t generation = 0;
  uint64_t current_token = 0;
  // The key of the card the current group speaks.
  std::optional<std::string> speaking_card;
  bool current_automatic = false;
  int64_t last_own_speech_end_ms = 0;
  std::deque<QueuedSpeech> queue;
  std::deque<RecentCard> recent;
  std::optional<ExpectedCard> expected;
  std::optional<std::string> last_cue;
  std::optional<GroupWaiter> group_waiter;
  std::map<uint64_t, PendingReply> pending_replies;
  WindowState window = WindowState::absent;
  std::vector<WindowJob> waiting_jobs;
  // The window runs in a page process being let go: it closes once no speech is under way.
  bool window_retiring = false;
};

}  // namespace zorvane::speech
