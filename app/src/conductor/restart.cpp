#include "conductor/restart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "conductor/quit.hpp"
#include "conductor/setup.hpp"
#include "core/state.hpp"
#include "desktop/labels.hpp"
#include "zv_core/base/log.hpp"

extern char** environ;

namespace zorvane::conductor {

using core::CoreState;

namespace {

std::string running_executable() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// The spawn's resources, released whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string restart_argument(bool manager_open, const std::optional<std::string>& view) {
  if (!manager_open) return "--hidden";
  const std::string shown = view && is_known_view(*view) ? *view : "decks";
  return "--reopen-manager=" + shown;
}

std::string restart_script(int64_t pid, std::string_view executable, std::string_view argument) {
  return "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.1; done; " +
         shell_quote(executable) + " " + shell_quote(argument) + " &";
}

ScriptStart start_detached_script(const std::string& script) {
  SpawnSetup setup;
  // The new instance writes its log where this one does (a terminal, a file, the session's
  // journal); only the input is let go, which a program started from a terminal must not keep.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // The program ignores SIGPIPE, and an ignored signal survives exec; the script and the new
  // instance start with the defaults. Its own session keeps it out of this process's group.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string body = script;
  char* argv[] = {shell.data(), flag.data(), body.data(), nullptr};
  ScriptStart start;
  const int error =
      posix_spawn(&start.pid, shell.c_str(), &setup.actions, &setup.attributes, argv, environ);
  if (error != 0) {
    start.pid = -1;
    start.error = std::strerror(error);
  }
  return start;
}

bool manager_window_exists(const CoreState& state) {
  return state.desktop.has_window && state.desktop.has_window(desktop::kManagerLabel);
}

void restart_app(CoreState& state, const std::optional<std::string>& view) {
  const std::string argument = restart_argument(manager_window_exists(state), view);
  const std::string script = restart_script(getpid(), running_executable(), argument);
  const ScriptStart start = start_detached_script(script);
  if (start.error) zv_core::log::line("[restart] " + *start.error);
  quit_app(state);
}

void run_restart_job(CoreState& state, const std::optional<std::string>& view) {
  restart_app(state, view);
}

void post_restart(const ipc::Tx& tx, std::optional<std::string> view) {
  tx.post_job(
      ipc::Job([view = std::move(view)](CoreState& state) { run_restart_job(state, view); }));
}

}  // namespace zorvane::conductor
