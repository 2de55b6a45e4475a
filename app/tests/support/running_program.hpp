#pragma once
// The real program started with its own environment, and waits for the events it causes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_events.hpp"

extern char** environ;

namespace zorvane::testing {

class RunningProgram {
 public:
  // Each override "NAME=value" replaces that variable; "NAME=" removes it. Without arguments
  // given, the program starts hidden, as tests that need none of its windows want it.
  explicit RunningProgram(const std::vector<std::string>& overrides,
                          std::vector<std::string> args = {"--hidden"}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!overridden(*e, overrides)) env.emplace_back(*e);
    for (const std::string& o : overrides)
      if (o.back() != '=') env.push_back(o);
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = std::string(ZV_BINARY_DIR) + "/app/zorvane";
    std::vector<char*> argv{path.data()};
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) const { kill(pid_, number); }
  // The exit status once the program has ended within the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (ended_) return std::nullopt;
    const auto status = zv_test::wait_child_exit(pid_, limit);
    ended_ = status.has_value();
    return status;
  }

 private:
  static bool overridden(const std::string& entry, const std::vector<std::string>& overrides) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& o : overrides)
      if (o.substr(0, o.find('=') + 1) == name) return true;
    return false;
  }

  pid_t pid_ = -1;
  bool ended_ = false;
};

// The tray's icon files appear once core set-up has loaded everything and built the tray.
inline bool set_up_done(const std::filesystem::path& runtime) {
  return std::filesystem::exists(runtime / "zorvane-icons" / "zorvane-tray-idle-symbolic.svg") ||
         std::filesystem::exists(runtime / "zorvane-icons" / "zorvane-tray-running-symbolic.svg");
}

inline bool wait_for_set_up(const std::filesystem::path& runtime, std::chrono::milliseconds limit) {
  return zv_test::wait_for_change(
      runtime / "zorvane-icons", [&] { return set_up_done(runtime); }, limit);
}

}  // namespace zorvane::testing
