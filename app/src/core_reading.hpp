#pragma once
// The core's side of the reader that the flying cards call. The reader itself (opening books,
// seeking, the band's segments, speech of segments) is still to be written.

#include <string>

namespace zorvane::core {

struct CoreState;

// Not written yet: a playing book is not paused.
void pause_reading(CoreState& state, const std::string& reason);
// Not written yet: the queued effects are dropped.
void run_reader_effects(CoreState& state);
// Not written yet beyond running the reader effects.
void refresh_reading(CoreState& state);

}  // namespace zorvane::core
