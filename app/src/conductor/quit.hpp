#pragma once
// Leaving the program in order, once: every dirty file is written, everything the core started
// is silenced and stopped for good, what that changed is written, the shortcuts are released, a
// watchdog is armed, and the shell is asked to exit with status 0.

#include <future>

#include "conductor/calls.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

inline constexpr uint64_t kQuitWatchdogMs = 4000;

// The job the shell posts while it waits to exit: writes every dirty file, ends every helper
// program (each gets until its kill timer, then is killed), then lets the shell go on.
void save_all_on_exit(core::CoreState& state, std::promise<void> done);

}  // namespace zorvane::conductor
