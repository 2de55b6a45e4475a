#pragma once
// The audio watcher link's part of the core state: the helper and what it last reported.

#include <sys/types.h>

#include <optional>
#include <vector>

#include "helpers/link_state.hpp"

namespace zorvane::audio_watch {

inline constexpr const char* kHelperName = "zv-audio";

struct AudioLink {
  pid_t own_pid = 0;
  std::optional<pid_t> responsible_pid;
  bool available = false;  // zv-audio was found next to the executable
  helper::HelperLink helper = {.name = kHelperName, .timer_kind = timers::Kind::AudioHelper};
  bool wanted = false;
  bool stopped_for_good = false;
  bool given_up = false;
  std::vector<pid_t> others_playing;
  std::vector<pid_t> mic_users;
  bool loud = false;
  bool listening = false;
  bool own_lookup_running = false;
};

}  // namespace zorvane::audio_watch
