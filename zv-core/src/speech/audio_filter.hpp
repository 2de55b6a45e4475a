#pragma once
// speech/: rules of speech and of the audio around it that need no window.
//
// Texts of loosely typed card values as the Touch Bar shows them. The rest of the audio filter
// (which processes count as playing sound or using the microphone) belongs here too.

#include <cstddef>
#include <string>

#include "base/json.hpp"

namespace zv_core::audio_filter {

// The plain text of a truthy value (null, false, 0, NaN and "" give the empty text); arrays
// join their elements' texts with ",".
std::string value_text(const Json* value);
// The value text with white-space runs made single blanks and both ends trimmed; more than `n`
// characters (Unicode scalar values) become the first n - 1 followed by "…".
std::string clip_value_text(const Json* value, size_t n);

}  // namespace zv_core::audio_filter
