#pragma once
// The core thread: builds the core state, runs the set-up, then the loop for the rest of the run.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/ports.hpp"
#include "ipc/channel.hpp"
#include "zv_core/base/folder_lock.hpp"
#include "zv_core/lookup/gateway_rules.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

// What the core thread is started with.
struct CoreStart {
  ipc::Tx tx;
  ipc::Rx rx;
  std::filesystem::path data_folder;
  std::vector<std::string> args;  // after the program's own path
  // Makes the desktop's ports on the core thread: the pointer and idle time are read on that
  // thread's own X connection.
  std::function<desktop::DesktopPorts()> make_desktop;
  // The AI gateway the program was built with.
  zv_core::ai_gateway::GatewayConfig gateway;
  // The data folder's lock, when it could be taken.
  std::shared_ptr<zv_core::folder_lock::FolderLock> folder_lock;
};

[[noreturn]] void run_core_thread(CoreStart start);

// Fills in the calls the subsystems make of the conductor (core/conductor_calls.hpp). The core
// thread does this before the set-up; a test that builds a core state of its own does it too.
void connect_conductor_calls(core::CoreState& state);

}  // namespace zorvane::conductor
