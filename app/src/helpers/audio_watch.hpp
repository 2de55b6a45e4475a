#pragma once
// The link to the audio watcher helper `zv-audio`: runs it while its answer can matter,
// restarts it after a crash (giving up at the third within a minute), reads its reports and
// turns them into the names and the two flags the quiet rules read: loud (other programs play
// sound) and listening (the microphone is in use).

#include <cstdint>
#include <string>
#include <vector>

#include "core/audio_state.hpp"
#include "core/timer_table.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::audio_watch {

// Starts or stops the helper as the settings want it.
void update_watcher(core::CoreState& state);
// Nothing when a helper runs or the watcher is off (given up, or the program quits).
void start_audio_helper(core::CoreState& state);
// Closes its stdin (zv-audio ends at the end of its input) and arms its kill timer.
void stop_audio_helper(core::CoreState& state);
void clear_audio_report(core::CoreState& state);
void on_audio_line(core::CoreState& state, uint64_t generation, std::string line);
void on_audio_exit(core::CoreState& state, uint64_t generation);
void note_helper_crash(core::CoreState& state);
// Recomputes the names and flags from the last report (after classifying new pids first).
void refresh_audio_status(core::CoreState& state);
void fire_audio_timer(core::CoreState& state, timers::AudioSub sub, uint64_t payload);

// Equal when their texts joined with line feeds are equal.
bool same_names(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The "audio" object of the manager's state snapshot.
zv_core::Json audio_status(const AudioLink& audio);

}  // namespace zorvane::audio_watch
