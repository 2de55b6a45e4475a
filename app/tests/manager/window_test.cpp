#include <gtest/gtest.h>

#include "base/store.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "display/overlay_events.hpp"
#include "manager/window.hpp"
#include "platform/shell.hpp"

namespace zorvane::core {
namespace {

using timers::Kind;
using timers::TimerKind;

// The desktop as the manager window sees it: which windows exist, what was built, presented
// and pushed.
class ManagerWindow : public testing::CoreFixture {
 protected:
  ManagerWindow() {
    state->desktop.has_window = [this](const std::string& label) { return open.count(label) > 0; };
    state->desktop.build_window = [this](const shell::WindowSpec& spec,
                                         const std::string& part) -> std::optional<std::string> {
      built.push_back(spec.label + " " + spec.url + " " + std::to_string(spec.width) + "x" +
                      std::to_string(spec.height) + " " + part);
      if (fail_build) return "no display";
      open.insert(spec.label);
      return std::nullopt;
    };
    state->desktop.present_window = [this](const std::string& label) {
      presented.push_back(label);
    };
    state->desktop.emit_to_window = [this](const std::string& label, const std::string& channel,
                                           const zv_core::Json& payload) {
      pushed.push_back(label + " " + channel + " " + zv_core::store::to_compact(payload));
    };
  }

  std::set<std::string> open;
  std::vector<std::string> built, presented, pushed;
  bool fail_build = false;
};

TEST_F(ManagerWindow, OpeningBuildsTheWindowOnceAndKeepsTheViewForThePage) {
  timers::arm_timer(state->timers, TimerKind::plain(Kind::DockCheck), 1000);
  manager::open_window(*state, "welcome");
  EXPECT_EQ(built, std::vector<std::string>{
                       "manager zorvane://localhost/renderer/manager/index.html 1040x700 api"});
  EXPECT_EQ(state->pending_manager_view, "welcome");
  EXPECT_FALSE(timers::is_armed(state->timers, TimerKind::plain(Kind::DockCheck)));
  EXPECT_TRUE(pushed.empty());

  // Open already: raised, and a view is pushed to the page instead of rebuilding it.
  manager::open_window(*state, "settings");
  manager::open_window(*state, std::nullopt);
  EXPECT_EQ(built.size(), 1u);
  EXPECT_EQ(presented, (std::vector<std::string>{"manager", "manager"}));
  EXPECT_EQ(pushed,
            std::vector<std::string>{R"(manager zv:event {"type":"navigate","view":"settings"})"});
}

TEST_F(ManagerWindow, NothingOpensWhileQuittingAndAFailedBuildIsLogged) {
  state->quitting = true;
  manager::open_window(*state, "decks");
  EXPECT_TRUE(built.empty());
  EXPECT_FALSE(state->pending_manager_view);

  state->quitting = false;
  fail_build = true;
  ::testing::internal::CaptureStderr();
  manager::open_window(*state, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[manager] no display\n");
}

// Closing the manager window starts the Dock check; opening it again before then cancels it.
TEST_F(ManagerWindow, ClosingTheWindowArmsTheDockCheckThatReopeningCancels) {
  const TimerKind dock = TimerKind::plain(Kind::DockCheck);
  on_window_destroyed(*state, "manager");
  const auto armed = state->timers.deadlines.find(dock);
  ASSERT_NE(armed, state->timers.deadlines.end());
  EXPECT_EQ(armed->second - clock->now(), std::chrono::milliseconds(1200));
  manager::open_window(*state, std::nullopt);
  EXPECT_FALSE(timers::is_armed(state->timers, dock));
  on_window_destroyed(*state, "speech");
  EXPECT_FALSE(timers::is_armed(state->timers, dock));
}

}  // namespace
}  // namespace zorvane::core
