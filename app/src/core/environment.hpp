#pragma once
// What the core learns about its surroundings when its state is built: whether the Touch Bar
// may be used, and which process ids are the program's own.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/touchbar_state.hpp"

namespace zorvane::core {

// `override_value` is ZV_TOUCHBAR when it is set and valid text. This system has no way to
// read a Mac model identifier, so only an exact "force" makes the Touch Bar a target ("ok",
// or "missing" without the helper); anything else gives "none".
touchbar::TouchBarStatus detect_touchbar_status(const std::optional<std::string>& override_value,
                                                bool helper_found);
// ZV_TOUCHBAR, unless unset or not valid UTF-8.
std::optional<std::string> touchbar_override_from_environment();

struct OwnProcessIds {
  pid_t own = 0;
  std::optional<pid_t> responsible;  // only where the system offers the responsibility call
};
OwnProcessIds own_process_ids();

// The parent process id in the text of /proc/<pid>/stat. The command name in parentheses may
// itself hold ") ", so the fields are read after the last ")".
std::optional<pid_t> parse_stat_parent(std::string_view stat_text);
std::optional<pid_t> parent_pid(pid_t pid);

}  // namespace zorvane::core
