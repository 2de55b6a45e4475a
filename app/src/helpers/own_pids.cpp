/*
 * Sorts the pids in the audio report into the program's own and others, and remembers the answers
 * in `pid_map`. A lookup collects the unknown pids, walks their parents on a worker thread that
 * gets only copies, and posts the results back as a job that stores them and refreshes the status.
 * One lookup runs at a time under a timer, and its id tells a current answer from a late one.
 */
#include "helpers/own_pids.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/environment.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "helpers/audio_watch.hpp"
#include "helpers/runner.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/threads.hpp"
#include "zv_core/speech/audio_filter.hpp"

namespace zorvane::audio_watch {

namespace {

namespace audio_filter = zv_core::audio_filter;

// The web views' processes are the program's children; anything further down is not its doing.
constexpr int kParentSteps = 8;

const timers::TimerKind kLookupTimeout = timers::TimerKind::audio(timers::AudioSub::OwnPidTimeout);

std::optional<int64_t> field_pid(const zv_core::Json& record, std::string_view key) {
  return audio_filter::whole_number(zv_core::js::member(record, key));
}

}  // namespace

std::set<int64_t> own_pid_set(const core::CoreState& state) {
  std::set<int64_t> own{state.audio.own_pid};
  for (const auto& [pid, is_own] : state.audio.pid_map) {
    if (is_own) own.insert(pid);
  }
  return own;
}

std::vector<int64_t> unclassified_pids(const core::CoreState& state) {
  const AudioLink& audio = state.audio;
  const std::optional<pid_t> responsible = audio.responsible_pid;
  // Only a shortcut: the loop drops records owned by the program and then those not owned by the
  // responsible pid, so nothing would be left.
  if (responsible && *responsible == audio.own_pid) return {};
  std::vector<int64_t> pids;
  for (const zv_core::Json* list : {&audio.report.procs, &audio.report.mics}) {
    for (const zv_core::Json& record : *list) {
      const std::optional<int64_t> pid = field_pid(record, "pid");
      const std::optional<int64_t> owner = field_pid(record, "owner");
      if (!pid || *pid == audio.own_pid || owner == audio.own_pid) continue;
      // A record without an owner is skipped here when the responsible pid is known, but kept when
      // it is not.
      if (responsible && owner != *responsible) continue;
      if (audio.pid_map.contains(*pid)) continue;
      if (std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
    }
  }
  return pids;
}

bool start_own_pid_lookup(core::CoreState& state) {
  AudioLink& audio = state.audio;
  if (audio.lookup_running) return false;
  std::vector<int64_t> pids = unclassified_pids(state);
  if (pids.empty()) return false;
  audio.lookup_counter += 1;
  const uint64_t lookup_id = audio.lookup_counter;
  const bool started = zv_core::threads::start_detached(
      "audio-own-pids",
      [own = audio.own_pid, pids = std::move(pids), lookup_id, tx = state.tx]() mutable {
        find_own_pids(own, std::move(pids), lookup_id, std::move(tx));
      });
  if (!started) {
    // Marks the pids as not own, so the next call does not try the same ones again.
    give_up_own_pids(state);
    return false;
  }
  audio.lookup_running = true;
  audio.lookup_id = lookup_id;
  timers::arm_timer(state.timers, kLookupTimeout, kOwnPidLookupMs);
  return true;
}

// The first eight ancestors are checked. For 900 with parent 800 and grandparent 500, own pid 500
// matches at the second step. A missing parent or reaching pid 1 or below ends the walk with
// false.
bool descends_from(pid_t pid, pid_t own_pid) {
  pid_t current = pid;
  for (int step = 0; step < kParentSteps; ++step) {
    const std::optional<pid_t> parent = core::parent_pid(current);
    if (!parent) return false;
    if (*parent == own_pid) return true;
    if (*parent <= 1) return false;
    current = *parent;
  }
  return false;
}

void find_own_pids(pid_t own_pid, std::vector<int64_t> pids, uint64_t lookup_id, ipc::Tx tx) {
  OwnPidResults results;
  for (const int64_t pid : pids) {
    // Checked before the cast, which could otherwise turn a large number into the pid of some
    // unrelated process.
    const bool fits = pid > 0 && pid <= std::numeric_limits<pid_t>::max();
    results.emplace_back(pid, fits && descends_from(static_cast<pid_t>(pid), own_pid));
  }
  tx.post_job(ipc::Job([results = std::move(results), lookup_id](core::CoreState& state) {
    apply_own_pids(state, results, lookup_id);
  }));
}

void apply_own_pids(core::CoreState& state, const OwnPidResults& results, uint64_t lookup_id) {
  AudioLink& audio = state.audio;
  // If lookup 4 timed out and lookup 5 is running, a late answer from 4 is dropped here and leaves
  // 5 and its timer alone.
  if (!audio.lookup_running || audio.lookup_id != lookup_id) return;
  audio.lookup_running = false;
  timers::cancel_timer(state.timers, kLookupTimeout);
  for (const auto& [pid, is_own] : results)
    audio.pid_map[pid] = is_own;
  // Comes after `lookup_running` is cleared, so pids reported in the meantime can start a new
  // lookup.
  refresh_audio_status(state);
}

// Covers pids reported since the lookup began as well. The status is not refreshed here; that is
// left to the caller.
void give_up_own_pids(core::CoreState& state) {
  state.audio.lookup_running = false;
  for (const int64_t pid : unclassified_pids(state))
    state.audio.pid_map[pid] = false;
}

}  // namespace zorvane::audio_watch
