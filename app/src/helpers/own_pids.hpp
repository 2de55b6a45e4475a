#pragma once
// Which processes the audio watcher reports are the program's own: its speech plays from its
// own process and its web views' processes, which must never make it fall silent. A process is
// ours when its chain of parents reaches the program within a few steps; each pid is looked up
// once, on a worker thread, with a time limit.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "ipc/channel.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::audio_watch {

inline constexpr uint64_t kOwnPidLookupMs = 3000;

using OwnPidResults = std::vector<std::pair<int64_t, bool>>;

// The program's pid and every reported pid found to be its own.
std::set<int64_t> own_pid_set(const core::CoreState& state);
// Reported pids (procs first, then mics) not classified yet, each once.
std::vector<int64_t> unclassified_pids(const core::CoreState& state);
// Starts the lookup of the unclassified pids; false when there are none or one runs already.
// A lookup that cannot start classifies them all as not own.
bool start_own_pid_lookup(core::CoreState& state);
// True when `pid`'s parents lead to `own_pid` within a few steps.
bool descends_from(pid_t pid, pid_t own_pid);
// The worker thread's body: classifies `pids` and posts the answer to the core.
void find_own_pids(pid_t own_pid, std::vector<int64_t> pids, uint64_t lookup_id, ipc::Tx tx);
void apply_own_pids(core::CoreState& state, const OwnPidResults& results, uint64_t lookup_id);
// Ends a running lookup and stores every pid still unclassified as not own.
void give_up_own_pids(core::CoreState& state);

}  // namespace zorvane::audio_watch
