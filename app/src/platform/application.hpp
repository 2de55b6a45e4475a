#pragma once
// The program's run on GtkApplication: the display connection, the single-instance guard, the
// quit signals and the main loop, around the wiring that hands every event to the core.

#include "ipc/startup.hpp"

namespace zorvane::program {

// Runs the program; returns the process's exit status.
int run(int argc, char** argv, CoreHooks hooks);

}  // namespace zorvane::program
