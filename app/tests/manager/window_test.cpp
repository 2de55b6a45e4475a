#include <gtest/gtest.h>

#include "conductor/window_events.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "manager/requests.hpp"
#include "manager/window.hpp"
#include "platform/shell.hpp"
#include "zv_core/base/json_writer.hpp"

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
      pushed.push_back(label + " " + channel + " " + zv_core::json::to_compact(payload));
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
  conductor::on_window_destroyed(*state, "manager");
  const auto armed = state->timers.deadlines.find(dock);
  ASSERT_NE(armed, state->timers.deadlines.end());
  EXPECT_EQ(armed->second - clock->now(), std::chrono::milliseconds(1200));
  manager::open_window(*state, std::nullopt);
  EXPECT_FALSE(timers::is_armed(state->timers, dock));
  conductor::on_window_destroyed(*state, "speech");
  EXPECT_FALSE(timers::is_armed(state->timers, dock));
}

TEST(ManagerNavigation, OnlyOwnPagesBlankFramesAndThePlayersReaderPageAreAllowed) {
  const std::pair<const char*, bool> cases[] = {
      {"zorvane://localhost/renderer/manager/index.html", true},
      {"zorvane://localhost/renderer/manager/index.html#book", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank#x", false},
      {"http://localhost:5177/reader.html", true},
      {"http://localhost:5177/reader.html?book=1#p", true},
      {"http://localhost:5177/reader.htmlx", false},
      {"http://localhost:5177/", false},
      {"http://localhost:5178/reader.html", false},
      {"https://localhost:5177/reader.html", false},
      {"http://localhost:5177@evil.example/reader.html", false},
      {"quorvel://start", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(manager::filter_navigation(url), allowed) << url;
}

// The page-load handler runs on the main thread and hands its work to the core.
TEST_F(ManagerWindow, TheWindowIsBuiltHiddenAtItsMinimumSizeAndShownOnceItsPageLoaded) {
  std::optional<shell::WindowSpec> spec;
  state->desktop.build_window = [&](const shell::WindowSpec& built, const std::string&) {
    spec = built;
    open.insert(built.label);
    return std::optional<std::string>();
  };
  manager::open_window(*state, std::nullopt);
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->hidden);
  EXPECT_EQ(spec->min_width, 860);
  EXPECT_EQ(spec->min_height, 560);
  EXPECT_EQ(spec->title, "Zorvane");
  ASSERT_TRUE(spec->on_page_load);
  spec->on_page_load(shell::PageLoad::started, spec->url);
  run_pass();
  EXPECT_TRUE(presented.empty()) << "nothing is shown before the page has loaded";
  spec->on_page_load(shell::PageLoad::finished, spec->url);
  run_pass();
  EXPECT_EQ(presented, std::vector<std::string>{"manager"});
}

// A suspension asked for by the settings page while it records a combination never outlives
// that page: closing the window or reloading the page lifts it and the shortcuts come back.
TEST_F(ManagerWindow, AShortcutSuspensionEndsWhenTheWindowClosesOrThePageReloads) {
  std::vector<uint64_t> grabbed;
  state->desktop.key_grabs.grab = [&](const desktop::Combination& combination,
                                      std::function<void()>) {
    grabbed.push_back(combination.id);
    return true;
  };
  state->desktop.key_grabs.release = [](const desktop::Combination&) {};
  std::optional<shell::WindowSpec> spec;
  state->desktop.build_window = [&](const shell::WindowSpec& built, const std::string&) {
    spec = built;
    open.insert(built.label);
    return std::optional<std::string>();
  };
  state->shortcuts.bindings = {{"toggle", "CommandOrControl+Shift+K", true}};
  manager::open_window(*state, "settings");
  ipc::handle_manager_request(*state, "suspendShortcut", {zv_core::Json(true)}, std::nullopt);
  EXPECT_TRUE(state->shortcuts.suspended);
  EXPECT_TRUE(state->shortcuts.registered.empty());

  spec->on_page_load(shell::PageLoad::started, spec->url);
  run_pass();
  EXPECT_FALSE(state->shortcuts.suspended);
  EXPECT_EQ(state->shortcuts.registered.size(), 1u);

  ipc::handle_manager_request(*state, "suspendShortcut", {zv_core::Json(1)}, std::nullopt);
  EXPECT_TRUE(state->shortcuts.registered.empty());
  conductor::on_window_destroyed(*state, "manager");
  EXPECT_FALSE(state->shortcuts.suspended);
  EXPECT_EQ(state->shortcuts.registered.size(), 1u);
  EXPECT_EQ(grabbed.size(), 2u);
}

}  // namespace
}  // namespace zorvane::core
