#pragma once
// What the Touch Bar link and the audio watcher link share about their helper: numbered starts,
// the stop protocol (close stdin, kill after 1500 ms unless it ended) and the crash rule
// (restart after 500 ms, give up at the third unexpected exit within 60 s).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/link_state.hpp"
#include "core/timer_table.hpp"
#include "helpers/runner.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"

namespace zorvane::helper {

timers::TimerKind restart_key(const HelperLink& link);
timers::TimerKind kill_key(const HelperLink& link, uint64_t generation);

// Starts the next generation; does nothing when a helper runs already. Gives the error of a
// failed start.
zv_core::Result<void> start_link_helper(HelperLink& link, const ipc::Tx& tx, LineCallback on_line,
                                        ExitCallback on_exit);
// Moves the running helper (its stdin already closed) into the stopping table and arms its
// kill timer; nothing when none runs.
void stop_link_helper(HelperLink& link, timers::TimerTable& timers);

enum class ExitKind {
  expected,    // a stopped or an older helper ended
  unexpected,  // the running helper ended by itself; it has been dropped
};
ExitKind note_link_exit(HelperLink& link, timers::TimerTable& timers, uint64_t generation);

// The kill timer of a stopped helper fired.
void kill_stopping_helper(HelperLink& link, uint64_t generation);

// The program is about to end: stops the running helper, gives each stopped one until its kill
// timer would fire, kills those still running then, and forgets them all.
void end_link_helpers(HelperLink& link, timers::TimerTable& timers);

// Records an unexpected exit at `now_ms`; true while fewer than two others happened within the
// last 60,000 ms (one exactly 60,000 ms ago no longer counts), so a restart is allowed.
bool note_crash_and_may_restart(std::vector<int64_t>& exit_times, int64_t now_ms);

// A line of a helper's output as the one JSON event it holds; null when the line is not JSON the
// core's reader takes (which bounds its nesting, as for every value from outside).
zv_core::Json read_event_line(std::string_view line);

}  // namespace zorvane::helper
