#pragma once
// A session bus of the test's own: a dbus-daemon child whose address becomes this process's
// DBUS_SESSION_BUS_ADDRESS for the life of the object. Tests that own well-known names (a tray
// watcher, a fake ScreenSaver or logind) run side by side without meeting each other's names.
//
// Make it before anything in the process connects to the session bus: GLib keeps the first
// connection for the life of the process. The daemon prints its address only once it listens,
// so reading that line is waiting for readiness.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "scoped_env.hpp"

extern char** environ;

namespace zv_test {

class PrivateBus {
 public:
  PrivateBus() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    char arg0[] = "dbus-daemon", arg1[] = "--session", arg2[] = "--nofork", arg3[] = "--nopidfile",
         arg4[] = "--print-address=3";
    char* argv[] = {arg0, arg1, arg2, arg3, arg4, nullptr};
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    address_ = read_line(pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (!address_.empty()) env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
  }

  ~PrivateBus() {
    env_.reset();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  // Up to the first newline; empty when the daemon ended without printing one.
  static std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
      line += c;
    return c == '\n' ? line : "";
  }

  pid_t pid_ = 0;
  std::string address_;
  std::optional<ScopedEnv> env_;
};

}  // namespace zv_test
