#pragma once
// Killing a helper without ever hitting another process that reused its pid.

#include <sys/types.h>

#include "helpers/runner.hpp"

namespace zorvane::helper {

// SIGKILL for a helper that has not been reaped yet; nothing once it has.
void kill_helper_child(const helper::SharedChild& child, pid_t pid);

}  // namespace zorvane::helper
