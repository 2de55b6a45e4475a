#pragma once
// A program under test as a child process with its three standard streams on pipes: lines are
// written to its input, its output is read line by line with a time limit, and it is killed and
// reaped when the test ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zv_touchbar::testing {

using namespace std::chrono_literals;

inline std::string helper_path() {
  return std::string(ZV_BINARY_DIR) + "/app/zv-touchbar";
}

// The environment of this process with some variables replaced ("NAME=value") or removed
// ("NAME" alone).
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    for (const std::string& change : changes)
      changed = changed || name_of(change) == name_of(entry);
    if (!changed) env.push_back(entry);
  }
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) env.push_back(change);
  return env;
}

class ChildProgram {
 public:
  ChildProgram(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& env_changes) {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env = environment_with(env_changes);
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~ChildProgram() {
    close_input();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void write(const std::string& bytes) {
    if (in_ >= 0) (void)!::write(in_, bytes.data(), bytes.size());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void signal(int number) const { ::kill(pid_, number); }

  // Reads output until a line satisfies the test or the time is up; every line read is kept.
  bool wait_line(const std::function<bool(const std::string&)>& wanted,
                 std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t checked = 0;
    while (true) {
      for (; checked < lines_.size(); ++checked)
        if (wanted(lines_[checked])) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(out_, pending_out_, left)) return false;
      split_lines();
    }
  }
  bool wait_for(const std::string& fragment, std::chrono::milliseconds limit = 20s) {
    return wait_line(
        [&](const std::string& line) { return line.find(fragment) != std::string::npos; }, limit);
  }

  // Waits for the exit, reading the output as it comes; the exit status, or 128 + a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int ended = status_ ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // A stream that has ended is no longer watched (poll skips a negative descriptor).
    int out = out_;
    int err = err_;
    while (!status_ && ended >= 0) {
      pollfd watched[] = {{ended, POLLIN, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(watched, 3, static_cast<int>(left.count())) <= 0) break;
      if (watched[1].revents != 0 && !read_some(out_, pending_out_, 0ms)) out = -1;
      if (watched[2].revents != 0 && !read_some(err_, errors_, 0ms)) err = -1;
      if (watched[0].revents != 0) reap();
    }
    if (ended >= 0) ::close(ended);
    if (!status_) reap();
    // Whatever the child wrote is in the pipes by the time it has been reaped.
    while (read_some(out_, pending_out_, 0ms)) {
    }
    split_lines();
    while (read_some(err_, errors_, 0ms)) {
    }
    return status_;
  }

  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& errors() const { return errors_; }

 private:
  static bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  void reap() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void split_lines() {
    for (size_t feed = pending_out_.find('\n'); feed != std::string::npos;
         feed = pending_out_.find('\n')) {
      lines_.push_back(pending_out_.substr(0, feed));
      pending_out_.erase(0, feed + 1);
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_out_;
  std::string errors_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

}  // namespace zv_touchbar::testing
