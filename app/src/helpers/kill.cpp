#include "helpers/kill.hpp"

#include <signal.h>

#include <mutex>

namespace zorvane::helper {

void kill_helper_child(const helper::SharedChild& child, pid_t pid) {
  std::unique_lock lock(child->mutex, std::try_to_lock);
  // Busy: the reader is reaping a process that has already ended.
  if (!lock.owns_lock()) return;
  if (!child->wait_status) ::kill(pid, SIGKILL);
}

}  // namespace zorvane::helper
