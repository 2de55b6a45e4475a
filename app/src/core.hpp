#pragma once
// The body of the thread "core": builds the core state, runs core set-up, then the core loop
// for the rest of the process's life.

#include <filesystem>
#include <string>
#include <vector>

#include "channel.hpp"

namespace zorvane::core {

// Everything the shell's set-up hook moves into the core thread.
struct CoreStart {
  ipc::Tx tx;
  ipc::Rx rx;
  std::filesystem::path data_folder;
  std::vector<std::string> args;  // without the program path
};

[[noreturn]] void run_core_thread(CoreStart start);

}  // namespace zorvane::core
