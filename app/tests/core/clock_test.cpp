/*
 * Checks how SystemClock waits on a core channel when its deadline is at either extreme: already
 * past, or at the end of the range.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/state.hpp"

namespace zorvane::core {
namespace {

TEST(SystemClockWait, TakesAQueuedMessageEvenWhenTheDeadlineHasPassed) {
  auto [tx, rx] = ipc::make_core_channel();
  SystemClock clock;
  const Instant past = clock.now() - std::chrono::seconds(1);
  EXPECT_FALSE(clock.wait(rx, past).has_value());
  tx.post_job(ipc::Job([](CoreState&) {}));
  EXPECT_TRUE(clock.wait(rx, past).has_value());
}

TEST(SystemClockWait, ADeadlineTooFarToRepresentWaitsForTheNextMessage) {
  auto [tx, rx] = ipc::make_core_channel();
  SystemClock clock;
  // The post may land before or after the wait begins; either order must return the job.
  std::thread sender([tx = tx] { tx.post_job(ipc::Job([](CoreState&) {})); });
  EXPECT_TRUE(clock.wait(rx, Instant::max()).has_value());
  sender.join();
}

}  // namespace
}  // namespace zorvane::core
