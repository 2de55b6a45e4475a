#pragma once
// Waits that wake on the event itself: a change in a folder (inotify) or the end of a process
// (pidfd), never a fixed pause.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace zv_test {

namespace detail {

inline int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The folder itself once it exists, else its nearest ancestor that does.
inline std::filesystem::path nearest_existing(std::filesystem::path folder) {
  std::error_code ignored;
  while (!std::filesystem::exists(folder, ignored) && folder.has_parent_path() &&
         folder != folder.parent_path())
    folder = folder.parent_path();
  return folder;
}

}  // namespace detail

// Until `done()` holds, looked at again whenever an entry of `folder` is made, removed, renamed
// or written (each write counts, also to a file a writer keeps open and appends to). The folder
// need not exist yet: its nearest existing ancestor is watched until it appears.
inline bool wait_for_change(const std::filesystem::path& folder, const std::function<bool()>& done,
                            std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  constexpr uint32_t kMask =
      IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
  bool met = false;
  for (;;) {
    // Watch first, then look: a change between the two still wakes the poll.
    ::inotify_add_watch(fd, detail::nearest_existing(folder).c_str(), kMask);
    if ((met = done())) break;
    pollfd changed{fd, POLLIN, 0};
    if (::poll(&changed, 1, detail::remaining_ms(deadline)) <= 0) break;
    alignas(inotify_event) char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
  }
  ::close(fd);
  return met || done();
}

// The exit status (128 + signal for a signal) of a child that ends within the limit; the child
// is reaped. Nothing when it is still running at the limit.
inline std::optional<int> wait_child_exit(pid_t pid, std::chrono::milliseconds limit) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    ::poll(&ended, 1, static_cast<int>(limit.count()));
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zv_test
