/*
 * Checks how schedule_cloud_export turns a pending library change into an armed copy timer, with a
 * clock the test moves by hand so the time left is exact.
 */
#include "core/refreshes.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/state.hpp"
#include "engine_fixture.hpp"
#include "zv_core/vocab/cloud_export.hpp"

namespace zorvane::core {
namespace {

using std::chrono::milliseconds;

class CloudScheduleTest : public testing::EngineFixture {
 protected:
  CloudScheduleTest() {
    zv_core::cloud_export::CloudExport copy;
    copy.folder = folder.path() / "cloud";
    copy.scheduling = true;
    state->cloud = copy;
  }
  const timers::TimerKind copy_key = timers::TimerKind::plain(timers::Kind::CloudCopyDue);
};

TEST_F(CloudScheduleTest, APendingChangeArmsTheCopyOnceAndItsDeadlineHolds) {
  schedule_cloud_export(*state);
  EXPECT_FALSE(timers::is_armed(state->timers, copy_key)) << "nothing pending";

  state->library.export_pending = true;
  schedule_cloud_export(*state);
  EXPECT_EQ(armed_in(copy_key), 3000);
  EXPECT_FALSE(state->library.export_pending);

  clock->advance(milliseconds(1000));
  state->library.export_pending = true;
  schedule_cloud_export(*state);
  // 3000 ms were armed and 1000 have passed, so 2000 remain. Arming afresh would show 3000, and a
  // steady run of changes could then put the copy off without end.
  EXPECT_EQ(armed_in(copy_key), 2000);
}

}  // namespace
}  // namespace zorvane::core
