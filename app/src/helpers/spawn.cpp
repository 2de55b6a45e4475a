#include "helpers/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/base/threads.hpp"

extern char** environ;

namespace zorvane::audio_watch {

using helper::LineSplitter;
using helper::SharedChild;

namespace {

constexpr size_t kReadBuffer = 8192;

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

zv_core::Error system_failure(int error_number) {
  return {"system", std::strerror(error_number)};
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
  std::vector<char> buffer(kReadBuffer);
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
  {
    std::lock_guard lock(child->mutex);
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(child->pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    child->wait_status = done == child->pid ? status : -1;
  }
  child->reaped.notify_all();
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

zv_core::Result<helper::HelperProcess> spawn_helper_in(
    const std::optional<std::filesystem::path>& folder, std::string_view name, uint64_t generation,
    const ipc::Tx& tx, helper::LineCallback on_line, helper::ExitCallback on_exit) {
  const auto path = helper::find_helper_in(folder, name);
  if (!path) return zv_core::Error{"not-found", "没找到 " + std::string(name)};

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
  // Each reader owns its end of the pipe once its thread runs; until then the pipes close it.
  if (zv_core::threads::start_detached(
          helper_name + "-out", [fd = pipes.out.read, tx, on_line = std::move(on_line),
                                 on_exit = std::move(on_exit), generation, child]() mutable {
            read_helper_output(fd, std::move(tx), std::move(on_line), std::move(on_exit),
                               generation, std::move(child));
          }))
    pipes.out.read = -1;
  if (pipes.out.read < 0 &&
      zv_core::threads::start_detached(helper_name + "-err", [fd = pipes.err.read, helper_name] {
        read_helper_errors(fd, helper_name);
      }))
    pipes.err.read = -1;
  if (pipes.out.read >= 0 || pipes.err.read >= 0) {
    pipes.close_all();
    return system_failure(EAGAIN);
  }

  return helper::HelperProcess(std::move(child), generation, pipes.in.write, pid);
}

zv_core::Result<helper::HelperProcess> spawn_helper(std::string_view name, uint64_t generation,
                                                    const ipc::Tx& tx, helper::LineCallback on_line,
                                                    helper::ExitCallback on_exit) {
  return spawn_helper_in(helper::executable_folder(), name, generation, tx, std::move(on_line),
                         std::move(on_exit));
}

}  // namespace zorvane::audio_watch
