#pragma once
// The real program started with its own environment, and waits for the events it causes.

#include <fcntl.h>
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

inline std::string shipped_program() {
  // Appended, not concatenated: GCC 12 warns of a false overread on `std::string(...) + "..."`
  // once inlined into some callers.
  std::string path = ZV_BINARY_DIR;
  path += "/app/zorvane";
  return path;
}

class RunningProgram {
 public:
  // Each override "NAME=value" replaces that variable; "NAME=" removes it. Without arguments
  // given, the program starts hidden, as tests that need none of its windows want it.
  // With an output file, the program's standard output and error go there. In a process group
  // of its own, as a terminal starts a command, it and its children hear the terminal's Ctrl+C.
  // The program is the shipped build unless another build of it is named.
  explicit RunningProgram(const std::vector<std::string>& overrides,
                          std::vector<std::string> args = {"--hidden"},
                          const std::filesystem::path& output = {}, bool own_group = false,
                          std::string path = shipped_program()) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!overridden(*e, overrides)) env.emplace_back(*e);
    for (const std::string& o : overrides)
      if (o.back() != '=') env.push_back(o);
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{path.data()};
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0600);
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  // A program this process did not start but has become the parent of: one a restart started,
  // adopted by this process as the subreaper of its orphans.
  explicit RunningProgram(pid_t adopted) : pid_(adopted) {}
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
  // To the whole process group, as the terminal sends Ctrl+C (only for one started in its own).
  void signal_group(int number) const { kill(-pid_, number); }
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

// The environment of a program kept inside the test's folder: its data folder "data", its own
// runtime folder "runtime" (made here, private as the system makes it) and the folder as home.
inline std::vector<std::string> program_environment(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "runtime");
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  return {"ZV_USER_DATA=" + (folder / "data").string(),
          "XDG_RUNTIME_DIR=" + (folder / "runtime").string(), "HOME=" + folder.string()};
}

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
