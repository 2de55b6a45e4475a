#pragma once
// The audio watcher link's part of the core state: the helper, what it last reported, which
// reported processes are the program's own, and the flags the quiet rules read.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/link_state.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::audio_watch {

inline constexpr const char* kHelperName = "zv-audio";

// The last line the helper printed.
struct AudioReport {
  std::optional<std::string> mode;  // "process" or "device"; none before the first line
  zv_core::Json procs = zv_core::Json::array();
  bool running = false;
  zv_core::Json mics = zv_core::Json::array();
  bool mic = false;
};

struct AudioLink {
  pid_t own_pid = 0;
  std::optional<pid_t> responsible_pid;
  bool available = false;  // zv-audio was found next to the executable
  helper::HelperLink helper = {.name = kHelperName, .timer_kind = timers::Kind::AudioHelper};
  bool wanted = false;            // the watcher is on: the helper should run
  bool stopped_for_good = false;  // the program is quitting
  AudioReport report;

  // Reported pids already classified: true for the program's own processes.
  std::map<int64_t, bool> pid_map;
  bool lookup_running = false;
  uint64_t lookup_id = 0;
  uint64_t lookup_counter = 0;

  std::vector<std::string> playing;
  std::vector<std::string> ignored;
  std::vector<std::string> listening_apps;
  std::vector<std::string> mic_ignored;
  bool loud = false;
  bool listening = false;
  // Some process other than the speech service was playing at the last recompute.
  bool playback_now = false;
  int64_t last_playback_ms = 0;
};

}  // namespace zorvane::audio_watch
