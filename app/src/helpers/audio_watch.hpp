#pragma once
// The link to the audio watcher helper `zv-audio`. Its process handling (start, stop, restart,
// crash rule) is here; reading its reports, the quiet rules and the own-process lookup are
// still to be written.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/link.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::audio_watch {

inline constexpr const char* kHelperName = "zv-audio";

struct AudioLink {
  pid_t own_pid = 0;
  std::optional<pid_t> responsible_pid;
  bool available = false;  // zv-audio was found next to the executable
  helper::HelperLink helper = helper::make_link(kHelperName, timers::Kind::AudioHelper);
  bool wanted = false;
  bool stopped_for_good = false;
  bool given_up = false;
  std::vector<pid_t> others_playing;
  std::vector<pid_t> mic_users;
  bool loud = false;
  bool listening = false;
  bool own_lookup_running = false;
};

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
