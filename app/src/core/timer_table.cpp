/*
 * Keeps the deadlines of the core's delayed actions in a hash map from key to instant. Arming
 * writes an entry, the earliest deadline tells how long a wait may last, and taking the due
 * entries removes them and returns their keys in time order. Nothing here locks, so another thread
 * arms a timer through a job on the core thread, as the inbox rescan does.
 */
#include "core/timer_table.hpp"

#include <algorithm>
#include <limits>

#include "core/state.hpp"
#include "ipc/channel.hpp"

namespace zorvane::timers {

namespace {

constexpr uint64_t kInboxRescanMs = 150;

TimerKind make_key(Kind kind, uint64_t sub, uint64_t payload) {
  TimerKind key;
  key.kind = kind;
  key.sub = sub;
  key.payload = payload;
  return key;
}

Instant add_saturating(Instant now, uint64_t delay_ms) {
  using Rep = Instant::duration::rep;
  constexpr Rep kNanosPerMilli = 1'000'000;
  const Rep room = (Instant::max() - now).count();
  // Compared in milliseconds before multiplying, so the product cannot overflow: with 5,500,000 ns
  // of room, 5 ms fits and 6 ms gives the maximum.
  if (delay_ms > static_cast<uint64_t>(room / kNanosPerMilli)) return Instant::max();
  return now + std::chrono::duration_cast<Instant::duration>(
                   std::chrono::nanoseconds(static_cast<Rep>(delay_ms) * kNanosPerMilli));
}

}  // namespace

TimerKind TimerKind::plain(Kind kind) {
  return make_key(kind, 0, 0);
}
TimerKind TimerKind::speech(SpeechSub sub) {
  return make_key(Kind::SpeechTimer, static_cast<uint64_t>(sub), 0);
}
// The token is part of the key, so replies 7 and 8 time out separately, and cancelling one needs
// its own token.
TimerKind TimerKind::speech_reply(uint64_t token) {
  return make_key(Kind::SpeechTimer, static_cast<uint64_t>(SpeechSub::ReplyTimeout), token);
}
TimerKind TimerKind::touchbar(TouchBarSub sub) {
  return make_key(Kind::TouchBarHelper, static_cast<uint64_t>(sub), 0);
}
TimerKind TimerKind::touchbar_kill(uint64_t generation) {
  return make_key(Kind::TouchBarHelper, static_cast<uint64_t>(TouchBarSub::Kill), generation);
}
TimerKind TimerKind::audio(AudioSub sub) {
  return make_key(Kind::AudioHelper, static_cast<uint64_t>(sub), 0);
}
TimerKind TimerKind::audio_kill(uint64_t generation) {
  return make_key(Kind::AudioHelper, static_cast<uint64_t>(AudioSub::Kill), generation);
}
TimerKind TimerKind::lookup(LookupSub sub) {
  return make_key(Kind::LookupTimer, static_cast<uint64_t>(sub), 0);
}

size_t TimerKindHash::operator()(const TimerKind& key) const noexcept {
  const std::hash<uint64_t> hash;
  // The kind fills the top byte and the sub the low bits: SpeechTimer (14) with sub 2 gives
  // 0x0E00000000000002.
  size_t seed = hash(static_cast<uint64_t>(key.kind) << 56 ^ key.sub);
  seed ^= hash(key.payload) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

void arm_timer(TimerTable& table, const TimerKind& key, uint64_t delay_ms) {
  table.deadlines[key] = add_saturating(table.now(), delay_ms);
}

void cancel_timer(TimerTable& table, const TimerKind& key) {
  table.deadlines.erase(key);
}

bool is_armed(const TimerTable& table, const TimerKind& key) {
  return table.deadlines.contains(key);
}

std::optional<Instant> earliest_deadline(const TimerTable& table) {
  std::optional<Instant> earliest;
  for (const auto& [key, deadline] : table.deadlines) {
    if (!earliest || deadline < *earliest) earliest = deadline;
  }
  return earliest;
}

std::vector<TimerKind> take_due_timers(TimerTable& table, Instant now) {
  std::vector<std::pair<TimerKind, Instant>> due;
  for (const auto& [key, deadline] : table.deadlines) {
    if (deadline <= now) due.emplace_back(key, deadline);
  }
  // Needed because the map yields keys in no set order. With deadlines 30, 10 and 20 and now at
  // 20, the result is 10, 20, and 30 stays armed.
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<TimerKind> keys;
  keys.reserve(due.size());
  for (const auto& [key, deadline] : due) {
    table.deadlines.erase(key);
    keys.push_back(key);
  }
  return keys;
}

ipc::Job arm_inbox_rescan() {
  // Events at 0, 100 and 200 ms each move the deadline, so the rescan comes due at 350 ms.
  return ipc::Job([](core::CoreState& state) {
    arm_timer(state.timers, TimerKind::plain(Kind::InboxRescan), kInboxRescanMs);
  });
}

}  // namespace zorvane::timers
