/*
 * Pins down the order inside one pass of the core's loop: wait for a message or the nearest
 * deadline, run at most one message, fire the timers that are due, then save the files that are
 * due. The fixture's handlers do no real work; together with the posted jobs they append to one
 * list of events, which the tests compare as a whole. Time is the fixture's clock, moved by the
 * tests and by the loop's own wait, so deadlines are exact and nothing sleeps for real.
 */
#include "conductor/loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "conductor/timers.hpp"
#include "core/refreshes.hpp"
#include "core/saves.hpp"
#include "core_fixture.hpp"

namespace zorvane::conductor {
namespace {

using core::CoreState;
using core::DataFile;
using core::Instant;

using std::chrono::milliseconds;
using timers::Kind;
using timers::TimerKind;

std::string name_of(DataFile file) {
  switch (file) {
    case DataFile::settings:
      return "settings";
    case DataFile::library:
      return "library";
    case DataFile::progress:
      return "progress";
    case DataFile::books:
      return "books";
  }
  return "?";
}

// Runs passes with handlers that write down what they did, in order.
class LoopPassTest : public testing::CoreFixture {
 protected:
  LoopPassTest() {
    // The event is written down before the hook runs, so whatever a hook arms, cancels or delays
    // happens in the middle of the pass, after its own timer is on record.
    handlers.fire_timer = [this](CoreState& core, const TimerKind& key) {
      events.push_back("timer " + std::to_string(static_cast<int>(key.kind)));
      if (auto hook = on_timer.find(key.kind); hook != on_timer.end()) hook->second(core);
    };
    handlers.save_file = [this](CoreState& core, DataFile file) {
      events.push_back("save " + name_of(file));
      // Stands in for the write: with the deadline left set, the file would stay due and be saved
      // again on the next pass.
      save_store(core, file).deadline.reset();
    };
  }

  static zv_core::store::FileStore& save_store(CoreState& core, DataFile file) {
    return data_store(core, file);
  }

  void post(std::string name, std::function<void(CoreState&)> body = {}) {
    // Name and body are captured by copy because the job runs in a later pass, after post() has
    // returned.
    state->tx.post_job(ipc::Job([this, name, body](CoreState& core) {
      events.push_back("job " + name);
      if (body) body(core);
    }));
  }
  void pass() { conductor::run_pass(*state, rx, handlers); }
  void arm(Kind kind, uint64_t delay_ms) {
    timers::arm_timer(state->timers, TimerKind::plain(kind), delay_ms);
  }
  void mark_due(zv_core::store::FileStore& store, milliseconds delay) {
    zv_core::store::mark_dirty(store, delay, clock->now());
  }

  LoopHandlers handlers;
  std::vector<std::string> events;
  // Extra work for a kind of timer; a kind without an entry is only recorded.
  std::map<Kind, std::function<void(CoreState&)>> on_timer;
};

TEST_F(LoopPassTest, WithNothingPendingTheLoopWaitsWithoutLimit) {
  EXPECT_EQ(next_deadline(*state), std::nullopt);
  // With no deadline, only a message can end the wait, so one is queued before the pass.
  post("first");
  pass();
  ASSERT_EQ(clock->waited_for.size(), 1u);
  EXPECT_EQ(clock->waited_for[0], std::nullopt);
  EXPECT_EQ(events, (std::vector<std::string>{"job first"}));
}

TEST_F(LoopPassTest, TheWaitEndsAtTheEarliestTimerOrSaveDeadline) {
  arm(Kind::InboxPoll, 20000);
  mark_due(data_store(*state, DataFile::progress), milliseconds(400));
  mark_due(data_store(*state, DataFile::books), milliseconds(3000));
  const Instant start = clock->now();
  // The nearest of 20000, 400 and 3000 ms wins, whether it belongs to a timer or a save. The wait
  // moves the clock exactly that far, so the books file, due at 3000, is not saved yet.
  EXPECT_EQ(next_deadline(*state), start + milliseconds(400));
  pass();
  EXPECT_EQ(clock->now(), start + milliseconds(400));
  EXPECT_EQ(events, (std::vector<std::string>{"save progress"}));
}

// The timer was due at 10 and the clock stands at 50, yet the message still goes first.
TEST_F(LoopPassTest, AQueuedMessageRunsBeforeATimerAlreadyDue) {
  arm(Kind::SnoozeEnd, 10);
  clock->advance(milliseconds(50));
  post("queued");
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"job queued", "timer 5"}));
}

TEST_F(LoopPassTest, OneMessagePerPassWithDueTimersBetween) {
  // Armed with no delay from inside the job, the timer fires in the same pass: due timers are
  // gathered after the message has run.
  post("first", [this](CoreState&) { arm(Kind::PacingTick, 0); });
  post("second");
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"job first", "timer 4"}));
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"job first", "timer 4", "job second"}));
}

TEST_F(LoopPassTest, AKeyCancelledAfterItWasCollectedStillRuns) {
  arm(Kind::CursorTrack, 10);
  arm(Kind::HoverLeaveCheck, 20);
  // Both timers are due at 30, and the one due at 10 fires first and cancels the other. The due
  // keys were already taken, so the cancelled one fires too; a handler must cope with that.
  on_timer[Kind::CursorTrack] = [](CoreState& core) {
    timers::cancel_timer(core.timers, TimerKind::plain(Kind::HoverLeaveCheck));
  };
  clock->advance(milliseconds(30));
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"timer 7", "timer 10"}));
}

TEST_F(LoopPassTest, AHandlerReArmingItsOwnKeyRunsOncePerPass) {
  arm(Kind::CursorTrack, 0);
  on_timer[Kind::CursorTrack] = [](CoreState& core) {
    // Due again at once, but left for the next pass; otherwise a handler like this would keep one
    // pass from ending.
    timers::arm_timer(core.timers, TimerKind::plain(Kind::CursorTrack), 0);
  };
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"timer 7"}));
  EXPECT_TRUE(timers::is_armed(state->timers, TimerKind::plain(Kind::CursorTrack)));
}

TEST_F(LoopPassTest, TenStatePushesWithin40MsGiveOne) {
  const Instant first = clock->now();
  for (int i = 0; i < 10; ++i) {
    post("change", [](CoreState& core) { schedule_state_push(core); });
    pass();
    clock->advance(milliseconds(4));
  }
  // The changes come at 0, 4, up to 36 ms, and the deadline stays 40 ms after the first: later
  // requests join the armed timer and do not push it back.
  EXPECT_EQ(timers::earliest_deadline(state->timers), first + milliseconds(40));
  pass();
  const auto pushes = std::count(events.begin(), events.end(), "timer 0");
  EXPECT_EQ(pushes, 1);
  EXPECT_FALSE(timers::is_armed(state->timers, TimerKind::plain(Kind::StatePush)));
}

TEST_F(LoopPassTest, DueFilesAreSavedAfterTheTimersInFileOrder) {
  // Marked in the reverse of the expected order, so the result shows the pass's own file order and
  // not the order of marking.
  for (auto* store :
       {&data_store(*state, DataFile::books), &data_store(*state, DataFile::progress),
        &data_store(*state, DataFile::library), &data_store(*state, DataFile::settings)}) {
    mark_due(*store, milliseconds(0));
  }
  arm(Kind::TrayRefresh, 0);
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"timer 1", "save settings", "save library",
                                              "save progress", "save books"}));
}

TEST_F(LoopPassTest, ASaveDeadlineReachedWhileTimersRunWaitsForTheNextPass) {
  mark_due(data_store(*state, DataFile::settings), milliseconds(10));
  arm(Kind::DockCheck, 0);
  // The save falls due at 10 while this timer moves the clock to 20, but the pass judges saves by
  // the time before its timers ran.
  on_timer[Kind::DockCheck] = [this](CoreState&) { clock->advance(milliseconds(20)); };
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"timer 2"}));
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"timer 2", "save settings"}));
}

}  // namespace
}  // namespace zorvane::conductor
