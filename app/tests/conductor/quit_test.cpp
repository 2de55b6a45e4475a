// The ordered quit, the restart's argument and quoting (run through a real /bin/sh against paths
// with quotes and spaces), and the suspension by screen lock and sleep.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "books/import_dialog.hpp"
#include "conductor/quit.hpp"
#include "conductor/restart.hpp"
#include "conductor/system_events.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "display/shortcuts.hpp"
#include "file_events.hpp"
#include "scoped_env.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"

// posix_spawn takes the child's environment as an argument, and POSIX leaves it to the program to
// declare this variable. Sleeper passes it on, so its child gets the same variables as the test.
extern char** environ;

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using timers::Kind;
using timers::TimerKind;

bool armed(const core::CoreState& state, Kind kind) {
  return timers::is_armed(state.timers, TimerKind::plain(kind));
}

// Replaces the shortcut grabs with fakes: a grab reports success without touching the keyboard,
// and a release appends the accelerator to `released`, so a test can check both which shortcuts
// were let go and in what order.
class Quit : public CoreFixture {
 protected:
  void SetUp() override {
    recorder_ = [this](const desktop::Combination& c) { released.push_back(c.accelerator()); };
    state->desktop.key_grabs.grab = [](const desktop::Combination&, std::function<void()>) {
      return true;
    };
    state->desktop.key_grabs.release = recorder_;
  }
  std::vector<std::string> released;

 private:
  std::function<void(const desktop::Combination&)> recorder_;
};

TEST_F(Quit, WritesEveryDirtyFileReleasesShortcutsAndArmsTheWatchdog) {
  state->settings.enabled = false;
  // The save is due 60 s from now on a clock this test does not advance, so a written
  // settings.json can only come from the quit itself.
  zv_core::store::mark_dirty(state->settings_store, zv_core::store::Millis(60'000), clock->now());
  display::sync_shortcuts(*state);
  // Both timers are armed here so that finding them gone after the quit shows a cancellation, not
  // a timer that never ran.
  timers::arm_timer(state->timers, TimerKind::plain(Kind::PacingTick), 1000);
  timers::arm_timer(state->timers, TimerKind::plain(Kind::InboxPoll), 1000);
  state->inbox_folder = folder.path() / "inbox";

  conductor::quit_app(*state);

  EXPECT_TRUE(state->quitting);
  EXPECT_TRUE(state->cycle.quitting);
  const auto written = zv_core::store::load_json(folder.path() / "settings.json");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((*written)["enabled"], zv_core::Json(false));
  EXPECT_FALSE(state->settings_store.dirty);
  // The comparison is of whole vectors, so a shortcut released twice, left out or released in
  // another order fails as well.
  EXPECT_EQ(released, (std::vector<std::string>{"<Control><Alt><AC03>", "<Control><Alt><AC04>"}));
  EXPECT_TRUE(state->shortcuts.registered.empty());
  EXPECT_TRUE(armed(*state, Kind::QuitWatchdog));
  EXPECT_FALSE(armed(*state, Kind::PacingTick));
  EXPECT_FALSE(armed(*state, Kind::InboxPoll));
  EXPECT_FALSE(state->inbox_folder.has_value());
  EXPECT_TRUE(state->touchbar.stopped_for_good);
  EXPECT_TRUE(state->audio.stopped_for_good);
  EXPECT_TRUE(state->overlay.overlays_closing);
}

// A window call may end the process (a display that went away): every file the user's work
// is in has been written by the time the first one is made.
TEST_F(Quit, TheFilesAreWrittenBeforeTheFirstWindowCall) {
  // One instant serves the three stores, so they share a deadline 60 s away and none falls due on
  // its own before the quit.
  const zv_core::store::Instant now = clock->now();
  zv_core::store::mark_dirty(state->settings_store, zv_core::store::Millis(60'000), now);
  zv_core::store::mark_dirty(state->library.library_store, zv_core::store::Millis(60'000), now);
  zv_core::store::mark_dirty(state->library.progress_store, zv_core::store::Millis(60'000), now);
  std::vector<std::string> calls;
  std::vector<std::string> missing_at_first_call;
  const auto window_call = [&](const std::string& what) {
    // `calls` is still empty only during the first window call, so the folder is looked at once,
    // before the push_back below. A file written after that moment stays listed as missing.
    if (calls.empty()) {
      for (const char* name : {"settings.json", "library.json", "progress.json"})
        if (!std::filesystem::exists(folder.path() / name)) missing_at_first_call.push_back(name);
    }
    calls.push_back(what);
  };
  // Answering true for each label keeps a check for a window's existence from hiding the close
  // calls that may follow it.
  state->desktop.has_window = [&](const std::string& label) {
    window_call("has_window " + label);
    return true;
  };
  state->desktop.close_window = [&](const std::string& label) {
    window_call("close_window " + label);
  };

  conductor::quit_app(*state);

  // Without a window call the list of missing files would stay empty and the next check would pass
  // without having tested anything.
  ASSERT_FALSE(calls.empty()) << "the quit made no window call";
  // The two front() calls in the message run only when the expectation fails, which is when the
  // list has an element.
  EXPECT_TRUE(missing_at_first_call.empty())
      << "not yet written at " << calls.front() << ": " << missing_at_first_call.front();
}

TEST_F(Quit, ASecondQuitDoesNothing) {
  conductor::quit_app(*state);
  // Takes away the watchdog the first quit armed. If the second call went through the steps again,
  // it would arm a new one, and the check below would find it.
  timers::cancel_timer(state->timers, TimerKind::plain(Kind::QuitWatchdog));
  conductor::quit_app(*state);
  EXPECT_FALSE(armed(*state, Kind::QuitWatchdog));
}

TEST_F(Quit, TheDisplaySwitchedOnForABookIsSwitchedBackOff) {
  state->settings.enabled = true;
  // Marks `enabled` as switched on by the program and not by the user. The quit then undoes it in
  // memory and in settings.json, although the test marks no store dirty.
  state->enabled_set_by_program = true;
  conductor::quit_app(*state);
  EXPECT_FALSE(state->settings.enabled);
  const auto written = zv_core::store::load_json(folder.path() / "settings.json");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((*written)["enabled"], zv_core::Json(false));
}

TEST(Restart, QuotingTable) {
  // The text goes between single quotes, where sh takes $, backticks, double quotes and
  // backslashes literally. A single quote inside closes the string, adds \' and opens it again, so
  // it's becomes 'it'\''s'. Empty text must still give '', or the argument would vanish from the
  // command line.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "''"},
      {"plain", "'plain'"},
      {"with space", "'with space'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `x` \"q\" \\", "'$HOME `x` \"q\" \\'"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(conductor::shell_quote(text), expected) << text;
}

TEST(Restart, ArgumentTable) {
  struct Case {
    bool open;
    std::optional<std::string> view;
    std::string expected;
  };
  // With the manager closed the view is ignored and the program restarts hidden. With it open a
  // known view is passed on, but a book needs an id after the colon: "book:" and "book:a b" fall
  // back to decks, as do "welcome" and no view at all.
  const std::vector<Case> cases{
      {true, "book:abc-D_9", "--reopen-manager=book:abc-D_9"},
      {true, "settings", "--reopen-manager=settings"},
      {true, "quiz", "--reopen-manager=quiz"},
      {true, "welcome", "--reopen-manager=decks"},
      {true, "book:", "--reopen-manager=decks"},
      {true, "book:a b", "--reopen-manager=decks"},
      {true, std::nullopt, "--reopen-manager=decks"},
      {false, "settings", "--hidden"},
      {false, std::nullopt, "--hidden"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(conductor::restart_argument(c.open, c.view), c.expected) << c.view.value_or("(none)");
}

// A process standing in for the running program: it runs until the test ends it (`sleep
// infinity` pauses until a signal), and is ended and reaped whatever the test does.
class Sleeper {
 public:
  Sleeper() {
    std::string sleep = "/bin/sleep";
    std::string seconds = "infinity";
    char* argv[] = {sleep.data(), seconds.data(), nullptr};
    // posix_spawn wants writable argument strings, hence the local std::strings behind argv. It
    // reports failure by its return value, and pid_ is then set to -1 because its content is not
    // to be relied on.
    if (posix_spawn(&pid_, sleep.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Sleeper() { end(); }
  // A copy would hold the same pid, and both destructors would kill and reap it.
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return pid_; }
  // May be called more than once: the test ends the process itself and the destructor calls again.
  // The guard matters because kill() with -1 signals every process the user may signal. The
  // waitpid is needed too, since a killed child that is not reaped keeps its pid and would still
  // look present to the waiting script.
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A file that does not exist yet reads as an empty string, so the wait conditions below can call
// this before the script has written anything.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each round of the script's wait, between two looks at the old process, runs `sleep`: this
// one, found first on the PATH, marks the round in a file and hands over to the real one.
void write_round_marking_sleep(const std::filesystem::path& bin,
                               const std::filesystem::path& rounds) {
  std::filesystem::create_directories(bin);
  // The real sleep is named by its full path, because a search of the PATH would find this script
  // again. The path of the rounds file stands between single quotes and so must not contain one.
  std::ofstream(bin / "sleep") << "#!/bin/sh\necho round >> '" << rounds.string()
                               << "'\nexec /bin/sleep \"$@\"\n";
  std::filesystem::permissions(bin / "sleep", std::filesystem::perms::owner_all);
}

size_t line_count(const std::filesystem::path& file) {
  const std::string text = read_all(file);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The script waits while the old process exists, then runs the program with its argument,
// however the folder and the argument are spelt.
TEST(Restart, ScriptStartsTheProgramOnlyAfterTheProcessHasGone) {
  TempFolder temp;
  // The folder name carries a single quote, double quotes, spaces, a dollar sign, an ampersand and
  // backticks, each of which sh would act on if the path were not quoted.
  const auto folder = temp.path() / "it's a \"dir\" with $paces & `ticks`";
  std::filesystem::create_directories(folder);
  const auto record = temp.path() / "args.txt";
  const auto program = folder / "zorvane";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                         << record.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto rounds = temp.path() / "rounds.txt";
  write_round_marking_sleep(temp.path() / "bin", rounds);
  // Must be in place before the script starts, since the script takes its PATH from this process.
  const zv_test::ScopedEnv path(
      "PATH", (temp.path() / "bin").string() + ":" + std::string(std::getenv("PATH")));

  Sleeper old_process;
  ASSERT_GT(old_process.pid(), 0);
  const std::string argument = "--reopen-manager=book:it's";
  const conductor::ScriptStart start = conductor::start_detached_script(
      conductor::restart_script(old_process.pid(), program.string(), argument));
  ASSERT_FALSE(start.error.has_value()) << *start.error;

  // A second round has begun, so the script has found the old process running twice and gone on
  // waiting instead of starting the program.
  ASSERT_TRUE(zv_test::wait_for_change(
      temp.path(), [&] { return line_count(rounds) >= 2; }, 20s))
      << "the script is not waiting on the old process";
  EXPECT_FALSE(std::filesystem::exists(record)) << "started while the old process still ran";
  old_process.end();

  // The shell creates the record before printf fills it, so the wait compares the content and not
  // the file's existence. Its result is dropped on purpose: after a timeout the next check fails
  // and shows what was written.
  zv_test::wait_for_change(
      temp.path(), [&] { return read_all(record) == argument + "\n"; }, 20s);
  EXPECT_EQ(read_all(record), argument + "\n");
  waitpid(start.pid, nullptr, 0);
}

// Starts with the display enabled and shown, so that a suspension has something to hide and its
// end something to bring back.
class Suspension : public CoreFixture {
 protected:
  void SetUp() override {
    state->settings.enabled = true;
    state->cycle.display_shown = true;
  }
  bool ticking() { return armed(*state, Kind::PacingTick); }
};

TEST_F(Suspension, LockAndSleepSuspendUntilBothAreOver) {
  timers::arm_timer(state->timers, TimerKind::plain(Kind::PacingTick), 5000);
  conductor::on_system_notification(*state, 0);  // locked
  EXPECT_TRUE(state->cycle.suspended);
  EXPECT_FALSE(state->cycle.display_shown);
  EXPECT_FALSE(ticking());

  conductor::on_system_notification(*state, 2);  // asleep as well: nothing more changes
  // Clears the tray refresh, so the check after the unlock can only see one that the unlock itself
  // armed. Lock and sleep are separate reasons: ending one while the other lasts must change
  // nothing.
  timers::cancel_timer(state->timers, TimerKind::plain(Kind::TrayRefresh));
  conductor::on_system_notification(*state, 1);  // unlocked, still asleep
  EXPECT_TRUE(state->cycle.suspended);
  EXPECT_FALSE(armed(*state, Kind::TrayRefresh));

  conductor::on_system_notification(*state, 3);  // awake
  EXPECT_FALSE(state->cycle.suspended);
  EXPECT_TRUE(ticking());
  EXPECT_TRUE(armed(*state, Kind::TrayRefresh));
}

TEST_F(Suspension, ScreenChangesOnlyRearmTheOverlaySync) {
  conductor::on_system_notification(*state, 4);
  // Holds a copy of the deadline, because the second notification overwrites the table's entry.
  // That one comes 100 ms later and moves the deadline by exactly 100 ms, so each screen change
  // starts the full delay again.
  const auto first = state->timers.deadlines.at(TimerKind::plain(Kind::OverlaySync));
  clock->advance(100ms);
  conductor::on_system_notification(*state, 4);
  EXPECT_EQ(state->timers.deadlines.at(TimerKind::plain(Kind::OverlaySync)), first + 100ms);
  EXPECT_FALSE(state->cycle.suspended);
  // A code that stands for neither lock nor sleep leaves the suspension alone.
  conductor::on_system_notification(*state, 9);
  EXPECT_FALSE(state->cycle.suspended);
}

TEST_F(Suspension, DialogImportWithoutAShellAnswersCanceled) {
  // The outer optional tells whether the callback ran, the value inside it whether a book was
  // chosen. The check follows the call directly, so the callback must run before
  // import_book_with_dialog returns.
  std::optional<books::ChosenImport> answer;
  books::import_book_with_dialog(
      *state, [&](core::CoreState&, const books::ChosenImport& chosen) { answer = chosen; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value()) << "not a cancel";
  EXPECT_EQ(zv_core::json::to_compact(books::chosen_import_json(*answer)),
            R"({"ok":false,"reason":"canceled"})");
}

}  // namespace
}  // namespace zorvane::testing
