#pragma once
// The program's own wiring: which core function answers each event and page command the shell
// hands over. main() runs the shell with these; the program's tests start it the same way.

#include "ipc/startup.hpp"

namespace zorvane::conductor {

// Every hook whose subsystem is built. A page-command hook left empty is answered by the
// command itself as a file that cannot be read.
ipc::CoreHooks program_hooks();

}  // namespace zorvane::conductor
