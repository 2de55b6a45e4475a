/*
 * Runs a background thread that sleeps in poll on an inotify descriptor and an eventfd, and turns
 * bursts of folder events into single change callbacks. watch_folder opens both descriptors and
 * hands them to a Watcher, whose thread drains events until stop writes to the eventfd or an error
 * ends it. Both callbacks run on that thread.
 */
#include "zv_core/vocab/inbox_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zv_core::inbox {
namespace {

constexpr uint32_t kFileEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr char kFolderGone[] = "收件箱文件夹不在了，不再监听";

std::string system_error_text(int code) {
  return std::system_category().message(code);
}

// What one read of the inotify descriptor held.
struct Batch {
  bool changed = false;
  bool watch_gone = false;
};

// Drains the non-blocking descriptor until EAGAIN, so 500 queued events give one batch and one
// callback. Other read failures go to `error`, beside whatever was already gathered.
Batch read_batch(int fd, int& error) {
  Batch batch;
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t length = ::read(fd, buffer.data(), buffer.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) error = errno;
      return batch;
    }
    if (length == 0) return batch;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      // The kernel sends IN_IGNORED once the watch itself is removed, as after the folder is
      // deleted; no events follow it.
      if ((event->mask & IN_IGNORED) != 0) {
        batch.watch_gone = true;
      } else {
        batch.changed = true;
      }
      // Records vary in length: `len` counts the padded name, so a 16-byte header with len 16
      // advances 32 bytes.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace

Watcher::Watcher(int inotify_fd, int stop_fd, OnChange on_change, OnError on_error)
    : inotify_fd_(inotify_fd),
      stop_fd_(stop_fd),
      on_change_(std::move(on_change)),
      on_error_(std::move(on_error)),
      thread_([this] { run(); }) {}

Watcher::~Watcher() {
  stop();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

// Must not be called from a callback, since the thread would join itself. A second call finds
// nothing joinable and returns.
void Watcher::stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void Watcher::run() {
  pthread_setname_np(pthread_self(), "inbox-watch");
  std::array<pollfd, 2> fds{{{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      on_error_(system_error_text(errno));
      return;
    }
    // The eventfd is never read, so a stop raised during a callback is still seen here.
    if ((fds[1].revents & POLLIN) != 0) return;
    if (fds[0].revents == 0) continue;
    int error = 0;
    const Batch batch = read_batch(inotify_fd_, error);
    // Reported before any error, so changes read in the final batch are not lost.
    if (batch.changed) on_change_();
    if (error != 0) {
      on_error_(system_error_text(error));
      return;
    }
    if (batch.watch_gone) {
      on_error_(kFolderGone);
      return;
    }
  }
}

WatchResult watch_folder(const std::filesystem::path& folder, Watcher::OnChange on_change,
                         Watcher::OnError on_error) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return {nullptr, system_error_text(errno)};
  if (::inotify_add_watch(inotify_fd, folder.c_str(), kFileEvents) < 0) {
    // Saved first because close may overwrite errno.
    const int code = errno;
    ::close(inotify_fd);
    return {nullptr, system_error_text(code)};
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    const int code = errno;
    ::close(inotify_fd);
    return {nullptr, system_error_text(code)};
  }
  return {std::unique_ptr<Watcher>(
              new Watcher(inotify_fd, stop_fd, std::move(on_change), std::move(on_error))),
          {}};
}

}  // namespace zv_core::inbox
