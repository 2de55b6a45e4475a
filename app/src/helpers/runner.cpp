#include "helpers/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/kill.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"

extern char** environ;

namespace zorvane::helper {

namespace {

// A killed process is gone within milliseconds; this only bounds the wait.
constexpr std::chrono::milliseconds kKilledWait{1000};

// A descriptor that becomes readable when the child ends. It is opened only while the child is
// known unreaped, so it names our own child and no other process; -1 once it has been reaped
// or when no descriptor could be had.
int open_unreaped(const SharedChild& child) {
  std::lock_guard lock(child->mutex);
  if (child->wait_status) return -1;
  return ::pidfd_open(child->pid, 0);
}

bool ended_within(int pidfd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd entry{pidfd, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

void end_child(const SharedChild& child, std::chrono::milliseconds grace) {
  const int pidfd = open_unreaped(child);
  if (pidfd < 0) {
    // Reaped already (the kill then does nothing), or nothing to wait on: killed at once.
    helper::kill_helper_child(child, child->pid);
    return;
  }
  if (!ended_within(pidfd, grace)) {
    helper::kill_helper_child(child, child->pid);
    ended_within(pidfd, kKilledWait);
  }
  ::close(pidfd);
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, {});
}

}  // namespace zorvane::helper
