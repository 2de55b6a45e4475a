#pragma once
// speech/: rules of speech and of the audio around it that need no window.
//
// Which of the processes the audio watcher reports count as other applications playing sound
// or using the microphone, under which names; and the texts of loosely typed card values as the
// Touch Bar shows them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/json.hpp"

namespace zv_core::audio_filter {

struct FilterOptions {
  std::string_view ignore;     // audioIgnore or micIgnore: one application name per line
  std::set<int64_t> own_pids;  // a record whose pid or owner is here is the application itself
  bool playback_recently = false;
};

struct AppNames {
  std::vector<std::string> counted;
  std::vector<std::string> ignored;
};

// The names of the records of `records` (anything but an array gives none), each once, in the
// order of first appearance; `skip_system` leaves the speech service out entirely.
AppNames apps_of(const Json& records, const FilterOptions& options, bool skip_system);
// A JSON number without a fraction (a record's pid or owner), as an integer.
std::optional<int64_t> whole_number(const Json* value);
// The lines of an ignore setting, trimmed, without empty lines and repeats.
std::vector<std::string> ignored_apps(std::string_view text);
// The system's dictation service, which listens to the playing device while sound plays.
bool is_speech_service(const Json& record);
// The name of the first "<name>.app" folder of a path; empty when there is none.
std::string outer_app(std::string_view path);
// The last non-empty segment of a path.
std::string base_name(std::string_view path);

// The plain text of a truthy value (null, false, 0, NaN and "" give the empty text); arrays
// join their elements' texts with ",".
std::string value_text(const Json* value);
// The value text with white-space runs made single blanks and both ends trimmed; more than `n`
// characters (Unicode scalar values) become the first n - 1 followed by "…".
std::string clip_value_text(const Json* value, size_t n);

}  // namespace zv_core::audio_filter
