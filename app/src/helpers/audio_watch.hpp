#pragma once
// The link to the audio watcher helper `zv-audio`. Its process handling (start, stop, restart,
// crash rule) is here; reading its reports, the quiet rules and the own-process lookup are
// still to be written.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/audio_state.hpp"
#include "helpers/link.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::audio_watch {

// Not written yet: the watcher is neither started nor stopped by the settings.
void update_watcher(core::CoreState& state);
// Starts zv-audio unless one runs, the quit stopped it for good or the crash rule gave it up.
void start_audio_helper(core::CoreState& state);
// Closes its stdin (no "quit" line is written to zv-audio) and arms its kill timer.
void stop_audio_helper(core::CoreState& state);
// Not written yet: report lines are ignored.
void on_audio_line(core::CoreState& state, uint64_t generation, std::string line);
void on_audio_exit(core::CoreState& state, uint64_t generation);
void note_helper_crash(core::CoreState& state);
// Not written yet: the status is not recomputed.
void refresh_audio_status(core::CoreState& state);
// Not written yet beyond ending the outstanding lookup.
void give_up_own_pids(core::CoreState& state);

}  // namespace zorvane::audio_watch
