#include <gtest/gtest.h>

#include "conductor/window_events.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "fake_desktop.hpp"
#include "manager/requests.hpp"
#include "manager/window.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::core {
namespace {

using timers::Kind;
using timers::TimerKind;

// The manager window on the recording desktop.
class ManagerWindow : public testing::CoreFixture {
 protected:
  ManagerWindow() { desktop.install(state->desktop); }

  // Each build as "label url widthxheight part".
  std::vector<std::string> built() const {
    std::vector<std::string> out;
    for (const testing::BuiltWindow& window : desktop.built)
      out.push_back(window.spec.label + " " + window.spec.url + " " +
                    std::to_string(window.spec.width) + "x" + std::to_string(window.spec.height) +
                    " " + window.part);
    return out;
  }
  // Each push as "label channel payload".
  std::vector<std::string> pushed() const {
    std::vector<std::string> out;
    for (const testing::Emitted& emit : desktop.emitted)
      out.push_back(emit.label + " " + emit.channel + " " +
                    zv_core::json::to_compact(emit.payload));
    return out;
  }

  testing::FakeDesktop desktop;
};

TEST_F(ManagerWindow, OpeningBuildsTheWindowOnceAndKeepsTheViewForThePage) {
  timers::arm_timer(state->timers, TimerKind::plain(Kind::DockCheck), 1000);
  manager::open_window(*state, "welcome");
  EXPECT_EQ(built(), std::vector<std::string>{
                         "manager zorvane://localhost/renderer/manager/index.html 1040x700 api"});
  EXPECT_EQ(state->pending_manager_view, "welcome");
  EXPECT_FALSE(timers::is_armed(state->timers, TimerKind::plain(Kind::DockCheck)));
  EXPECT_TRUE(pushed().empty());

  // Open already: raised, and a view is pushed to the page instead of rebuilding it.
  manager::open_window(*state, "settings");
  manager::open_window(*state, std::nullopt);
  EXPECT_EQ(desktop.built.size(), 1u);
  EXPECT_EQ(desktop.labels("present"), (std::vector<std::string>{"manager", "manager"}));
  EXPECT_EQ(pushed(),
            std::vector<std::string>{R"(manager zv:event {"type":"navigate","view":"settings"})"});
}

TEST_F(ManagerWindow, NothingOpensWhileQuittingAndAFailedBuildIsLogged) {
  state->quitting = true;
  manager::open_window(*state, "decks");
  EXPECT_TRUE(desktop.built.empty());
  EXPECT_FALSE(state->pending_manager_view);

  state->quitting = false;
  desktop.build_error = "no display";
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
  manager::open_window(*state, std::nullopt);
  ASSERT_EQ(desktop.built.size(), 1u);
  const shell::WindowSpec& spec = desktop.built[0].spec;
  EXPECT_TRUE(spec.hidden);
  EXPECT_EQ(spec.min_width, 860);
  EXPECT_EQ(spec.min_height, 560);
  EXPECT_EQ(spec.title, "Zorvane");
  ASSERT_TRUE(spec.on_page_load);
  spec.on_page_load(shell::PageLoad::started, spec.url);
  run_pass();
  EXPECT_TRUE(desktop.labels("present").empty()) << "nothing is shown before the page has loaded";
  spec.on_page_load(shell::PageLoad::finished, spec.url);
  run_pass();
  EXPECT_EQ(desktop.labels("present"), std::vector<std::string>{"manager"});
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
  state->shortcuts.bindings = {{"toggle", "CommandOrControl+Shift+K", true}};
  manager::open_window(*state, "settings");
  const shell::WindowSpec& spec = desktop.built.at(0).spec;
  manager::handle_manager_request(*state, "suspendShortcut", {zv_core::Json(true)}, std::nullopt);
  EXPECT_TRUE(state->shortcuts.suspended);
  EXPECT_TRUE(state->shortcuts.registered.empty());

  spec.on_page_load(shell::PageLoad::started, spec.url);
  run_pass();
  EXPECT_FALSE(state->shortcuts.suspended);
  EXPECT_EQ(state->shortcuts.registered.size(), 1u);

  manager::handle_manager_request(*state, "suspendShortcut", {zv_core::Json(1)}, std::nullopt);
  EXPECT_TRUE(state->shortcuts.registered.empty());
  conductor::on_window_destroyed(*state, "manager");
  EXPECT_FALSE(state->shortcuts.suspended);
  EXPECT_EQ(state->shortcuts.registered.size(), 1u);
  EXPECT_EQ(grabbed.size(), 2u);
}

}  // namespace
}  // namespace zorvane::core
