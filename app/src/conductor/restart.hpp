#pragma once
// Restarting: a detached /bin/sh waits until this process has gone, then starts the program
// again with the manager's view (or hidden), and the program quits in order meanwhile.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conductor/calls.hpp"
#include "ipc/channel.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

// The text between single quotes, each quote inside written as quote-backslash-quote-quote.
std::string shell_quote(std::string_view text);
// "--reopen-manager=" and the view ("decks" when the view is not a manager view) while the
// manager is open; "--hidden" otherwise.
std::string restart_argument(bool manager_open, const std::optional<std::string>& view);
// Polls every 0.1 s until the process is gone, then starts the executable in the background,
// writing where the script writes.
std::string restart_script(int64_t pid, std::string_view executable, std::string_view argument);

struct ScriptStart {
  pid_t pid = -1;
  std::optional<std::string> error;
};
// /bin/sh -c script in a session of its own, its input on the null device and its output and
// errors this process's own, not waited for.
ScriptStart start_detached_script(const std::string& script);

bool manager_window_exists(const core::CoreState& state);
void run_restart_job(core::CoreState& state, const std::optional<std::string>& view);

}  // namespace zorvane::conductor
