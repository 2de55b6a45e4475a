#pragma once
// Every delayed action of the core thread is a key of one table of deadlines. Nothing on the
// core thread sleeps or polls: the loop waits on the channel until the earliest deadline here.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zv_core/base/store.hpp"

namespace zorvane::ipc {
class Job;
}

namespace zorvane::timers {

using Instant = zv_core::store::Instant;

enum class Kind : uint8_t {
  StatePush = 0,
  TrayRefresh = 1,
  DockCheck = 2,
  QuitWatchdog = 3,
  PacingTick = 4,
  SnoozeEnd = 5,
  OverlaySync = 6,
  CursorTrack = 7,
  HoverCardTimeout = 8,
  CardWindowClose = 9,
  HoverLeaveCheck = 10,
  InboxRescan = 11,
  InboxPoll = 12,
  CloudCopyDue = 13,
  SpeechTimer = 14,
  TouchBarHelper = 15,
  AudioHelper = 16,
  ReaderTimer = 17,
  LookupTimer = 18,
  PageRenewal = 19,
  // A data file whose write failed is written again.
  SaveRetry = 20,
};

enum class SpeechSub : uint64_t { GroupTimeout = 0, WindowIdleClose = 1, ReplyTimeout = 2 };
enum class TouchBarSub : uint64_t { Restart = 0, Kill = 1 };
enum class AudioSub : uint64_t {
  LoudRelease = 0,
  LoudCancel = 1,
  ListeningRelease = 2,
  StatusRecheck = 3,
  Restart = 4,
  Kill = 5,
  OwnPidTimeout = 6,
};
enum class LookupSub : uint8_t {
  LeaveCheck = 0,
  IdleClose = 1,
  PageLoadTimeout = 2,
  PingTimeout = 3,
  DelayedOpen = 4,
};

// The key of a timer. Only the speech reply time-out and the two helper kill timers carry a
// payload; the factories zero it everywhere else, so equal keys compare equal.
struct TimerKind {
  Kind kind = Kind::StatePush;
  uint64_t sub = 0;
  uint64_t payload = 0;

  static TimerKind plain(Kind kind);
  static TimerKind speech(SpeechSub sub);
  static TimerKind speech_reply(uint64_t token);
  static TimerKind touchbar(TouchBarSub sub);
  static TimerKind touchbar_kill(uint64_t generation);
  static TimerKind audio(AudioSub sub);
  static TimerKind audio_kill(uint64_t generation);
  static TimerKind lookup(LookupSub sub);

  bool operator==(const TimerKind&) const = default;
};

struct TimerKindHash {
  size_t operator()(const TimerKind& key) const noexcept;
};

// A table of deadlines on the monotonic clock; `now` is the clock it arms against.
struct TimerTable {
  explicit TimerTable(std::function<Instant()> now_source) : now(std::move(now_source)) {}

  std::function<Instant()> now;
  std::unordered_map<TimerKind, Instant, TimerKindHash> deadlines;
};

// Inserts the key, or moves its deadline (earlier or later) when it is armed already. A delay
// too large for the clock gives the latest representable deadline.
void arm_timer(TimerTable& table, const TimerKind& key, uint64_t delay_ms);
void cancel_timer(TimerTable& table, const TimerKind& key);
bool is_armed(const TimerTable& table, const TimerKind& key);
std::optional<Instant> earliest_deadline(const TimerTable& table);

// Removes every key due at `now` and returns them earliest first; all are out of the table
// before the caller runs any of them, so a handler cancelling one of them cannot stop it.
std::vector<TimerKind> take_due_timers(TimerTable& table, Instant now);

// The job the inbox watcher posts for every file event: a burst yields one rescan 150 ms after
// its last event.
ipc::Job arm_inbox_rescan();

}  // namespace zorvane::timers
