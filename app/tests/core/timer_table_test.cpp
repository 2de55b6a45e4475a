/*
 * Checks the timer table, a map from timer keys to deadlines whose present time comes from a
 * function the owner supplies. Arming sets a key's deadline, cancelling removes it, and taking the
 * due timers hands them out in order and drops them from the table. The last test goes through a
 * whole CoreState to see the inbox rescan use the same re-arming.
 */
#include "core/timer_table.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "conductor/thread.hpp"
#include "core_fixture.hpp"
#include "ipc/channel.hpp"

namespace zorvane::timers {
namespace {

using std::chrono::milliseconds;

class TimerTableTest : public ::testing::Test {
 protected:
  Instant start = Instant(std::chrono::hours(10));
  Instant now = start;
  // The table reads now through the fixture on each call, so assigning to now moves its time.
  TimerTable table{[this] { return now; }};
};

// The payload is part of the key but does not stand alone: touchbar_kill(1) and audio_kill(1)
// carry the same number and still differ by kind.
TEST(TimerKindTest, PayloadTellsKeysApartOnlyWhereItBelongs) {
  EXPECT_EQ(TimerKind::touchbar_kill(1), TimerKind::touchbar_kill(1));
  EXPECT_NE(TimerKind::touchbar_kill(1), TimerKind::touchbar_kill(2));
  EXPECT_NE(TimerKind::touchbar_kill(1), TimerKind::audio_kill(1));
  EXPECT_NE(TimerKind::speech_reply(7), TimerKind::speech(SpeechSub::GroupTimeout));
  EXPECT_NE(TimerKind::audio(AudioSub::LoudRelease), TimerKind::audio(AudioSub::ListeningRelease));
  EXPECT_EQ(TimerKind::lookup(LookupSub::PingTimeout), TimerKind::lookup(LookupSub::PingTimeout));
}

TEST_F(TimerTableTest, ArmingAnArmedKeyMovesItEarlierOrLater) {
  const auto pacing = TimerKind::plain(Kind::PacingTick);
  arm_timer(table, pacing, 5000);
  arm_timer(table, pacing, 300);
  EXPECT_EQ(earliest_deadline(table), start + milliseconds(300));
  // Arming replaces the deadline instead of keeping the earlier one: 300 ms moves back out to
  // 2000, still under one key.
  arm_timer(table, pacing, 2000);
  EXPECT_EQ(earliest_deadline(table), start + milliseconds(2000));
  EXPECT_EQ(table.deadlines.size(), 1u);
  cancel_timer(table, pacing);
  // Cancelling a key that is no longer armed does nothing.
  cancel_timer(table, pacing);
  EXPECT_FALSE(is_armed(table, pacing));
  EXPECT_EQ(earliest_deadline(table), std::nullopt);
}

TEST_F(TimerTableTest, TakesDueKeysEarliestFirstAndLeavesTheRest) {
  arm_timer(table, TimerKind::plain(Kind::InboxPoll), 30);
  arm_timer(table, TimerKind::audio_kill(4), 10);
  arm_timer(table, TimerKind::plain(Kind::StatePush), 20);
  arm_timer(table, TimerKind::plain(Kind::SnoozeEnd), 31);
  // A deadline equal to the given time counts as due: 30 is taken and 31 stays.
  now = start + milliseconds(30);
  const std::vector<TimerKind> due = take_due_timers(table, now);
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0], TimerKind::audio_kill(4));
  EXPECT_EQ(due[1], TimerKind::plain(Kind::StatePush));
  EXPECT_EQ(due[2], TimerKind::plain(Kind::InboxPoll));
  EXPECT_EQ(table.deadlines.size(), 1u);
  EXPECT_TRUE(is_armed(table, TimerKind::plain(Kind::SnoozeEnd)));
}

TEST_F(TimerTableTest, HugeDelayGivesTheLatestDeadline) {
  // So many milliseconds added to the present would overflow an Instant, so the deadline stops at
  // the maximum.
  arm_timer(table, TimerKind::plain(Kind::SnoozeEnd), UINT64_MAX);
  EXPECT_EQ(earliest_deadline(table), Instant::max());
}

TEST(InboxRescanTest, ABurstOfEventsGivesOneRescanAfterTheLast) {
  testing::TempFolder folder;
  auto clock = std::make_shared<testing::ManualClock>();
  auto [tx, rx] = ipc::make_core_channel();
  core::CoreEnvironment environment{clock, std::nullopt, [] { return std::nullopt; }};
  core::CoreState state(tx, folder.path(), environment);
  conductor::connect_conductor_calls(state);
  for (int i = 0; i < 5; ++i) {
    arm_inbox_rescan()(state);
    clock->advance(milliseconds(100));
  }
  EXPECT_EQ(state.timers.deadlines.size(), 1u);
  // The rescans are armed at 0, 100, 200, 300 and 400 ms, each replacing the last. The clock ends
  // at 500 with 50 ms left, so the deadline is 550: 150 ms after the last event.
  EXPECT_EQ(earliest_deadline(state.timers), clock->now() + milliseconds(50));
}

}  // namespace
}  // namespace zorvane::timers
