#pragma once
// Leaving the program in order: what is dirty is written before the shell is asked to exit.

#include <future>

namespace zorvane::core {

struct CoreState;

void quit_app(CoreState& state);
// The job the shell posts while it waits to exit: writes every dirty file, then lets it go on.
void save_all_on_exit(CoreState& state, std::promise<void> done);

}  // namespace zorvane::core
