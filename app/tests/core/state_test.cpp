/*
 * Checks what a CoreState holds right after it is built, and the small readers it relies on. Two
 * tables drive the plain functions: one turns the Touch Bar override and the helper's presence
 * into a status, the other takes a parent id out of a process stat line. The fixture tests then
 * build a state with the override set and look at its stores, timers and helper flags.
 */
#include "core/state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "conductor/loop.hpp"
#include "core/environment.hpp"
#include "core/saves.hpp"
#include "core_fixture.hpp"

namespace zorvane::core {
namespace {

using touchbar::TouchBarStatus;

struct TouchBarCase {
  std::optional<std::string> value;
  bool helper_found;
  TouchBarStatus expected;
};

// The override must match whole and in the same case: a leading space, a trailing newline or a
// capital gives none, just as an unset value does. The helper's presence matters only once the
// text matches.
TEST(TouchBarDetection, OnlyAnExactForceMakesTheTouchBarATarget) {
  const TouchBarCase cases[] = {
      {"force", true, TouchBarStatus::ok},        {"force", false, TouchBarStatus::missing},
      {"off", true, TouchBarStatus::none},        {"Force", true, TouchBarStatus::none},
      {" force", true, TouchBarStatus::none},     {"force\n", true, TouchBarStatus::none},
      {std::nullopt, true, TouchBarStatus::none}, {"", true, TouchBarStatus::none},
  };
  for (const TouchBarCase& c : cases) {
    EXPECT_EQ(detect_touchbar_status(c.value, c.helper_found), c.expected)
        << c.value.value_or("(unset)") << " " << c.helper_found;
  }
}

struct StatCase {
  const char* text;
  std::optional<pid_t> parent;
};

// A process name may itself hold parentheses and spaces, so fields are counted from the last
// closing one. In "1234 (a) S 9) R 77 1 1) S 5 6" what follows it is "S 5 6": state S, parent 5. A
// parent of 0 is a real answer, while a missing or non-numeric field gives nullopt.
TEST(ProcStat, TheParentIsReadAfterTheLastParenthesis) {
  const StatCase cases[] = {
      {"1234 (zorvane) S 1200 1234 1200 0 -1", 1200},
      {"1234 (a) S 9) R 77 1 1) S 5 6", 5},
      {"77 (WebKitWebProcess) R 1 77", 1},
      {"77 (x) Z 0 0", 0},
      {"77 (x) S", std::nullopt},
      {"77 (x) S abc 1", std::nullopt},
      {"no parenthesis", std::nullopt},
      {"", std::nullopt},
  };
  for (const StatCase& c : cases) {
    EXPECT_EQ(parse_stat_parent(c.text), c.parent) << c.text;
  }
}

TEST(ProcStat, OwnProcessIdsComeFromTheSystem) {
  EXPECT_EQ(parent_pid(::getpid()), ::getppid());
  const OwnProcessIds ids = own_process_ids();
  EXPECT_EQ(ids.own, ::getpid());
  EXPECT_EQ(ids.responsible, std::nullopt);
}

class ForcedTouchBar : public testing::CoreFixture {
 protected:
  ForcedTouchBar() : CoreFixture("force") {}
};

TEST_F(ForcedTouchBar, StateStartsWithItsStoresAndHelperPresence) {
  // The override asks for the Touch Bar but the helper folder has no helper yet, so the status is
  // missing rather than none.
  EXPECT_EQ(state->touchbar.status, TouchBarStatus::missing);
  EXPECT_FALSE(state->audio.available);
  const std::tuple<DataFile, const char*, bool> files[] = {
      {DataFile::settings, "settings.json", true},
      {DataFile::library, "library.json", true},
      {DataFile::progress, "progress.json", false},
      {DataFile::books, "books.json", true},
  };
  for (const auto& [file, name, pretty] : files) {
    const auto& store = data_store(*state, file);
    EXPECT_EQ(store.path, folder.path() / name);
    EXPECT_EQ(store.pretty, pretty) << name;
    EXPECT_FALSE(store.dirty);
    EXPECT_FALSE(store.deadline.has_value());
  }
  EXPECT_TRUE(state->timers.deadlines.empty());
  EXPECT_EQ(state->audio.own_pid, ::getpid());
}

TEST_F(ForcedTouchBar, HelpersCountOnlyAsRegularFiles) {
  folder.write_script("zv-touchbar", "exit 0\n");
  // A directory with the helper's name must not pass for the helper.
  std::filesystem::create_directory(folder.path() / "zv-audio");
  core::CoreEnvironment environment;
  environment.clock = clock;
  environment.touchbar_override = "force";
  environment.helper_folder = [path = folder.path()] { return path; };
  // Helpers are looked up while a state is built, so the fixture's own state can't show these
  // files; a second one is built over the same folder.
  CoreState rebuilt(state->tx, folder.path(), environment);
  EXPECT_EQ(rebuilt.touchbar.status, TouchBarStatus::ok);
  EXPECT_FALSE(rebuilt.audio.available);
}

}  // namespace
}  // namespace zorvane::core
