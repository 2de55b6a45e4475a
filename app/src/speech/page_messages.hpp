#pragma once
// The speech page's messages ("speech:…"), decoded from their JSON arguments into plain values
// at the edge. A message of another shape decodes to nothing and is dropped without an answer.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zv_core/base/json.hpp"

namespace zorvane::speech {

struct SpeechPageReady {};
// The page began speaking the group of that token.
struct SpeechStarted {
  uint64_t token = 0;
};
// The page finished the group of that token; `spoke` when a voice really spoke it.
struct SpeechFinished {
  uint64_t token = 0;
  bool spoke = false;
};

using SpeechPageMessage = std::variant<SpeechPageReady, SpeechStarted, SpeechFinished>;

// "started" takes a token (a whole, non-negative number) as its argument, "done" an object with
// a "token" and the "spoke" flag read as the page reads truth.
std::optional<SpeechPageMessage> decode_speech_message(const std::string& name,
                                                       const std::vector<zv_core::Json>& args);

}  // namespace zorvane::speech
