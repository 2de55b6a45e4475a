/*
 * The constructor spawns the running executable with its stdout tied to a pipe, and line() cuts
 * the bytes from that pipe into lines under a deadline. Bytes read past a newline stay in a buffer
 * for the next call. The destructor asks the child to end with SIGTERM and turns to SIGKILL after
 * ten seconds; both paths reap it. When the pipe or the spawn fails, pid() stays -1 and no signal
 * is sent.
 */
#pragma once
// This bench's own program run again in a role of its own, with extra environment, reading the
// lines it prints; ended (its whole tree, if it will not go) when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.hpp"

extern char** environ;

namespace zorvane::bench {

class ChildProgram {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProgram(const std::string& role, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = extra_env;
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // An inherited entry is dropped when extra_env sets the same name: with "HOME=/tmp/x" given,
    // the parent's "HOME=/root" is left out, so no name is passed twice.
    for (char** entry = environ; *entry; ++entry)
      if (std::none_of(extra_env.begin(), extra_env.end(),
                       [&](const auto& set) { return name_of(set) == name_of(*entry); }))
        env.emplace_back(*entry);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not grow or change before the spawn.
    for (std::string& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string role_arg = role;
    char* argv[] = {self.data(), role_arg.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read() reports end of file once the child's side is
    // gone.
    close(out[1]);
    out_ = out[0];
  }
  ~ChildProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!wait_exit(std::chrono::seconds(10))) {
        for (pid_t pid : testing::process_tree(pid_))
          kill(pid, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return pid_; }

  // The next line the program printed, or nothing once the time is up or it ended.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (const size_t newline = got_.find('\n'); newline != std::string::npos) {
        std::string line = got_.substr(0, newline);
        got_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fd{out_, POLLIN, 0};
      // Only the time left is waited, so output that trickles in without a newline cannot stretch
      // the limit.
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[512];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return {};
      got_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  bool wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      // A match also reaps the child, so its pid must not be waited for again.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string got_;
};

}  // namespace zorvane::bench
