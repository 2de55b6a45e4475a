#pragma once
// This test program again, running only one child test, with a home folder of its own: the
// program in a process that a kill ends as a crash would. In a process group of its own, so the
// kill takes its web processes and helpers too.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.hpp"

extern char** environ;

namespace zorvane::testing {

class ChildProgram {
 public:
  // `data` is the child's data folder; `extra` are more "NAME=value" entries of its environment.
  ChildProgram(const std::filesystem::path& home, const std::filesystem::path& data,
               const std::string& filter, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name != "HOME" && name != "ZV_USER_DATA" && name != "XDG_RUNTIME_DIR")
        env.push_back(text);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("ZV_USER_DATA=" + data.string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter_flag = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), filter_flag.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, self.c_str(), nullptr, &attributes, argv, envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
  }
  ~ChildProgram() { kill_now(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  bool started() const { return pid_ > 0; }
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A child reports to a file of lines, one line a write, so a kill never leaves half a line.
inline void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  static_cast<void>(::write(fd, text.data(), text.size()));
  ::close(fd);
}

inline std::vector<std::string> report_lines(const std::filesystem::path& path) {
  std::istringstream in(zv_test::read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace zorvane::testing
