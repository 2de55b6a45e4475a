#include "helpers/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

#include "base/log.hpp"
#include "base/text.hpp"

extern char** environ;

namespace zorvane::helper {

namespace {

constexpr size_t kReadBuffer = 8192;

void close_fd(int& fd) {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
}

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

// Thread names are capped at 15 bytes by the system; a longer name is cut.
void name_this_thread(const std::string& name) {
  const std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace

HelperProcess::HelperProcess(SharedChild child, uint64_t generation, int stdin_fd, pid_t pid)
    : child_(std::move(child)), generation_(generation), stdin_fd_(stdin_fd), pid_(pid) {}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : child_(std::move(other.child_)),
      generation_(other.generation_),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      pid_(other.pid_) {}

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  if (this != &other) {
    close_stdin();
    child_ = std::move(other.child_);
    generation_ = other.generation_;
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    pid_ = other.pid_;
  }
  return *this;
}

HelperProcess::~HelperProcess() {
  close_stdin();
}

void HelperProcess::close_stdin() {
  close_fd(stdin_fd_);
}

void end_child(const SharedChild& child, std::chrono::milliseconds grace) {
  const int pidfd = open_unreaped(child);
  if (pidfd < 0) {
    // Reaped already (the kill then does nothing), or nothing to wait on: killed at once.
    core::kill_helper_child(child, child->pid);
    return;
  }
  if (!ended_within(pidfd, grace)) {
    core::kill_helper_child(child, child->pid);
    ended_within(pidfd, kKilledWait);
  }
  ::close(pidfd);
}

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> find_helper_in(
    const std::optional<std::filesystem::path>& folder, std::string_view name) {
  if (!folder) return std::nullopt;
  std::filesystem::path path = *folder / std::string(name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, {});
}

}  // namespace zorvane::helper

namespace zorvane::audio_watch {

using helper::LineSplitter;
using helper::SharedChild;
using helper::SpawnError;
using helper::SpawnResult;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

struct ChildPipes {
  Pipe in;
  Pipe out;
  Pipe err;
  void close_all() {
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
};

// Close-on-exec, so no other child (the web engine's processes) inherits them and keeps a
// helper's input open after we close ours.
int make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read = fds[0];
  pipe.write = fds[1];
  return 0;
}

SpawnResult failure(SpawnError::Kind kind, std::string text) {
  SpawnResult result;
  result.error = {kind, std::move(text)};
  return result;
}

SpawnResult system_failure(int error_number) {
  return failure(SpawnError::Kind::system, std::strerror(error_number));
}

// The helper gets the three pipe ends as its standard streams and SIGPIPE back at its default
// (an ignored signal would survive exec).
int start_child(const std::filesystem::path& path, ChildPipes& pipes, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, pipes.in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.err.write, STDERR_FILENO);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string program = path.string();
  std::array<char*, 2> argv{program.data(), nullptr};
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

// Reads until the end, an error, or until `on_line` refuses to go on. Lines that are not
// valid UTF-8 count as a read error.
template <class OnLine>
void read_lines(int fd, OnLine on_line) {
  LineSplitter splitter;
  std::vector<char> buffer(helper::kReadBuffer);
  bool going = true;
  const auto take = [&](std::string line) {
    if (!zv_core::text::is_valid_utf8(line)) return going = false;
    on_line(std::move(line));
    return true;
  };
  while (going) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(got)), take);
  }
  if (!going) return;
  if (auto last = splitter.finish()) take(std::move(*last));
}

// Waits for the end without reaping, then reaps under the lock: while the lock is free and no
// status is recorded, the pid still names our own child and may be signalled safely.
void reap(const SharedChild& child) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(child->mutex);
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(child->pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  child->wait_status = done == child->pid ? status : -1;
}

}  // namespace

std::optional<std::filesystem::path> find_helper(std::string_view name) {
  return helper::find_helper_in(helper::executable_folder(), name);
}

void read_helper_output(int fd, ipc::Tx tx, helper::LineCallback on_line,
                        helper::ExitCallback on_exit, uint64_t generation, SharedChild child) {
  // Shared by every line's job instead of copied into each.
  auto shared_on_line = std::make_shared<const helper::LineCallback>(std::move(on_line));
  read_lines(fd, [&](std::string line) {
    tx.post_job(ipc::Job(
        [shared_on_line, generation, line = std::move(line)](core::CoreState& state) mutable {
          (*shared_on_line)(state, generation, std::move(line));
        }));
  });
  ::close(fd);
  reap(child);
  tx.post_job(ipc::Job([on_exit = std::move(on_exit), generation](core::CoreState& state) {
    on_exit(state, generation);
  }));
}

void read_helper_errors(int fd, std::string name) {
  read_lines(fd, [&](const std::string& line) {
    const std::string_view trimmed = zv_core::text::trim(line);
    if (trimmed.empty()) return;
    std::string entry;
    entry.reserve(name.size() + trimmed.size() + 3);
    entry.append("[").append(name).append("] ").append(trimmed);
    zv_core::log::line(entry);
  });
  ::close(fd);
}

SpawnResult spawn_helper_in(const std::optional<std::filesystem::path>& folder,
                            std::string_view name, uint64_t generation, const ipc::Tx& tx,
                            helper::LineCallback on_line, helper::ExitCallback on_exit) {
  const auto path = helper::find_helper_in(folder, name);
  if (!path) return failure(SpawnError::Kind::not_found, "没找到 " + std::string(name));

  ChildPipes pipes;
  for (Pipe* pipe : {&pipes.in, &pipes.out, &pipes.err}) {
    if (const int error = make_pipe(*pipe)) {
      pipes.close_all();
      return system_failure(error);
    }
  }
  pid_t pid = 0;
  if (const int error = start_child(*path, pipes, pid)) {
    pipes.close_all();
    return system_failure(error);
  }
  for (int* fd : {&pipes.in.read, &pipes.out.write, &pipes.err.write}) {
    ::close(*fd);
    *fd = -1;
  }

  auto child = std::make_shared<helper::ChildHandle>();
  child->pid = pid;
  const std::string helper_name(name);
  try {
    std::thread([fd = pipes.out.read, tx, on_line = std::move(on_line),
                 on_exit = std::move(on_exit), generation, child, helper_name]() mutable {
      helper::name_this_thread(helper_name + "-out");
      read_helper_output(fd, std::move(tx), std::move(on_line), std::move(on_exit), generation,
                         std::move(child));
    }).detach();
    pipes.out.read = -1;
    std::thread([fd = pipes.err.read, helper_name] {
      helper::name_this_thread(helper_name + "-err");
      read_helper_errors(fd, helper_name);
    }).detach();
    pipes.err.read = -1;
  } catch (const std::system_error& error) {
    pipes.close_all();
    return failure(SpawnError::Kind::system, error.what());
  }

  SpawnResult result;
  result.process.emplace(std::move(child), generation, pipes.in.write, pid);
  return result;
}

SpawnResult spawn_helper(std::string_view name, uint64_t generation, const ipc::Tx& tx,
                         helper::LineCallback on_line, helper::ExitCallback on_exit) {
  return spawn_helper_in(helper::executable_folder(), name, generation, tx, std::move(on_line),
                         std::move(on_exit));
}

}  // namespace zorvane::audio_watch

namespace zorvane::touchbar {

bool write_line(helper::HelperProcess& helper, std::string_view text) {
  if (helper.stdin_fd() < 0) return false;
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text).push_back('\n');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(helper.stdin_fd(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      helper.close_stdin();
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace zorvane::touchbar

namespace zorvane::core {

void kill_helper_child(const helper::SharedChild& child, pid_t pid) {
  std::unique_lock lock(child->mutex, std::try_to_lock);
  // Busy: the reader is reaping a process that has already ended.
  if (!lock.owns_lock()) return;
  if (!child->wait_status) ::kill(pid, SIGKILL);
}

}  // namespace zorvane::core
