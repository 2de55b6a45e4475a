#pragma once
// Core set-up, between building the core state and the first pass of the loop.

#include <string>
#include <vector>

namespace zorvane::core {

struct CoreState;

// Still to be written: loading the data files, the sample decks, the menu, shortcuts and tray,
// the inbox, the iCloud Drive copy, the run state, the audio watcher and the manager window.
void set_up_core(CoreState& state, const std::vector<std::string>& args);

}  // namespace zorvane::core
