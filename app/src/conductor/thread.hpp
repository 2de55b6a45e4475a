#pragma once
// The core thread: builds the core state, runs the set-up, then the loop for the rest of the run.

#include "ipc/startup.hpp"

namespace zorvane::conductor {

[[noreturn]] void run_core_thread(ipc::CoreStart start);

}  // namespace zorvane::conductor
