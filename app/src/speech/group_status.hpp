#pragma once
// What the quiet rules need to know of the speech groups.

#include <cstdint>

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::speech {

// A group is being spoken and it came from an automatic request.
bool automatic_group_current(const core::CoreState& state);
// Wall-clock milliseconds when the last group ended; 0 before the first.
int64_t last_speech_end_ms(const core::CoreState& state);

}  // namespace zorvane::speech
