/*
 * Runs one helper at a time for a HelperLink and keeps those told to stop in a separate table
 * until they exit or their kill timer fires. A start takes a new generation number, which comes
 * back with the helper's lines and its exit, so an exit can be matched to the running helper, a
 * stopping one or neither. Timer keys for kills carry the same number, so several stopped helpers
 * can wait side by side.
 */
#include "helpers/link.hpp"

#include "helpers/kill.hpp"
#include "helpers/spawn.hpp"

#include <algorithm>
#include <chrono>

#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"

namespace zorvane::helper {

namespace {

constexpr int64_t kCrashWindowMs = 60'000;
constexpr size_t kCrashesBeforeGivingUp = 2;

}  // namespace

timers::TimerKind restart_key(const HelperLink& link) {
  return link.timer_kind == timers::Kind::TouchBarHelper
             ? timers::TimerKind::touchbar(timers::TouchBarSub::Restart)
             : timers::TimerKind::audio(timers::AudioSub::Restart);
}

timers::TimerKind kill_key(const HelperLink& link, uint64_t generation) {
  return link.timer_kind == timers::Kind::TouchBarHelper
             ? timers::TimerKind::touchbar_kill(generation)
             : timers::TimerKind::audio_kill(generation);
}

// The generation goes up even when the spawn fails, so a number is never used twice. A failed
// start leaves `process` empty, and a later call can try again.
zv_core::Result<void> start_link_helper(HelperLink& link, const ipc::Tx& tx, LineCallback on_line,
                                        ExitCallback on_exit) {
  if (link.process) return zv_core::success();
  link.generation += 1;
  zv_core::Result<HelperProcess> started = audio_watch::spawn_helper_in(
      link.folder(), link.name, link.generation, tx, std::move(on_line), std::move(on_exit));
  if (!started) return started.error();
  link.process = std::move(started).value();
  return zv_core::success();
}

void stop_link_helper(HelperLink& link, timers::TimerTable& timers) {
  if (!link.process) return;
  HelperProcess stopped = std::move(*link.process);
  link.process.reset();
  stopped.close_stdin();
  const uint64_t generation = stopped.generation();
  link.stopping.insert_or_assign(generation, std::move(stopped));
  timers::arm_timer(timers, kill_key(link, generation), kKillDelayMs);
}

// A stopped helper was moved out of `process`, so its exit clears its table entry and timer and
// then falls through to expected. An exit matching neither place, such as one after the kill timer
// fired, is expected too.
ExitKind note_link_exit(HelperLink& link, timers::TimerTable& timers, uint64_t generation) {
  if (link.stopping.erase(generation) > 0) {
    timers::cancel_timer(timers, kill_key(link, generation));
  }
  if (!link.process || link.process->generation() != generation) return ExitKind::expected;
  link.process.reset();
  return ExitKind::unexpected;
}

void kill_stopping_helper(HelperLink& link, uint64_t generation) {
  const auto found = link.stopping.find(generation);
  if (found == link.stopping.end()) return;
  HelperProcess stopped = std::move(found->second);
  link.stopping.erase(found);
  helper::kill_helper_child(stopped.child(), stopped.pid());
}

void end_link_helpers(HelperLink& link, timers::TimerTable& timers) {
  stop_link_helper(link, timers);
  for (auto& [generation, stopped] : link.stopping) {
    const timers::TimerKind key = kill_key(link, generation);
    // The grace is what remains of the kill timer; a missing or overdue one gives zero, so the
    // helper is killed at once if still running.
    const auto deadline = timers.deadlines.find(key);
    const auto grace = deadline == timers.deadlines.end()
                           ? std::chrono::milliseconds(0)
                           : std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline->second - timers.now());
    end_child(stopped.child(), std::max(grace, std::chrono::milliseconds(0)));
    timers::cancel_timer(timers, key);
  }
  link.stopping.clear();
}

// Exits at 0, 20,000 and 59,999 ms: the third finds two earlier ones and gives false. Had it come
// at 60,000, the first would be dropped and a restart allowed.
bool note_crash_and_may_restart(std::vector<int64_t>& exit_times, int64_t now_ms) {
  std::erase_if(exit_times, [&](int64_t time) { return now_ms - time >= kCrashWindowMs; });
  const size_t earlier = exit_times.size();
  exit_times.push_back(now_ms);
  return earlier < kCrashesBeforeGivingUp;
}

zv_core::Json read_event_line(std::string_view line) {
  auto parsed = zv_core::json::parse_json(zv_core::text::sanitize_utf8(line));
  return parsed ? std::move(*parsed) : zv_core::Json();
}

}  // namespace zorvane::helper
