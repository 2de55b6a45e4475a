/*
 * Starts small shell scripts as helpers and checks how they are found, read, written to, restarted
 * and stopped. The scripts are real processes, and their output and exits reach the test as jobs
 * that run when it pumps the core's channel. Tests using spawn() collect these in heard;
 * StopProtocolTest goes through the audio link, where a stopped helper moves to stopping with a
 * kill timer that runs on the manual clock. A test has to wait for the exit of what it started,
 * since TearDown fails if a child remains.
 */
#include "helpers/runner.hpp"
#include "helpers/kill.hpp"
#include "helpers/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "display/touchbar_link.hpp"
#include "helpers/audio_watch.hpp"
#include "helpers/link.hpp"

namespace zorvane::helper {
namespace {

using std::chrono::milliseconds;

// What a helper said, as the core thread saw it.
struct Heard {
  // In order of arrival; an empty output line is kept as an empty string.
  std::vector<std::string> lines;
  // Counted rather than flagged, so an exit reported twice would show.
  int exits = 0;
};

class HelperRunnerTest : public testing::CoreFixture {
 protected:
  // Some tests write to a helper that has already ended; without this the signal would end the
  // test program instead of the write failing.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  void TearDown() override {
    // Every test waits for the exit of what it started, so nothing may be left behind.
    EXPECT_FALSE(testing::has_children());
  }

  // The callbacks keep a pointer to the fixture and run only while the channel is pumped. The
  // script must already be in the folder under this name.
  zv_core::Result<HelperProcess> spawn(const std::string& name, uint64_t generation = 1) {
    return audio_watch::spawn_helper_in(
        folder.path(), name, generation, state->tx,
        [this](core::CoreState&, uint64_t, std::string line) { heard.lines.push_back(line); },
        [this](core::CoreState&, uint64_t) { heard.exits += 1; });
  }
  // The exit comes after the last line, so heard.lines is complete on return. It returns at once
  // if an earlier exit is still counted.
  void wait_for_exit() {
    pump_until([this] { return heard.exits > 0; });
  }

  Heard heard;
};

// A link to a regular file is accepted, a directory of the right name is not, and without a folder
// nothing is found.
TEST_F(HelperRunnerTest, FindsOnlyARegularFileNextToTheExecutable) {
  folder.write_script("zv-audio", "exit 0\n");
  std::filesystem::create_directory(folder.path() / "zv-touchbar");
  std::filesystem::create_symlink(folder.path() / "zv-audio", folder.path() / "linked");
  EXPECT_EQ(find_helper_in(folder.path(), "zv-audio"), folder.path() / "zv-audio");
  EXPECT_EQ(find_helper_in(folder.path(), "linked"), folder.path() / "linked");
  EXPECT_EQ(find_helper_in(folder.path(), "zv-touchbar"), std::nullopt);
  EXPECT_EQ(find_helper_in(folder.path(), "absent"), std::nullopt);
  EXPECT_EQ(find_helper_in(std::nullopt, "zv-audio"), std::nullopt);
  const auto own_folder = executable_folder();
  ASSERT_TRUE(own_folder.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*own_folder));
}

struct LinesCase {
  // Goes through the shell in single quotes, so printf in the script expands the escapes, not the
  // C++ compiler.
  const char* printf_format;
  std::vector<std::string> lines;
};

TEST_F(HelperRunnerTest, EachOutputLineBecomesAJobThenOneExit) {
  // A carriage return is dropped only right before a line feed, and a last line without a line
  // feed still counts. The byte \377 is not valid UTF-8: reading stops there, so "lost" never
  // arrives, yet the exit does.
  const LinesCase cases[] = {
      {R"(a\r\nb)", {"a", "b"}},
      {R"({}\n\n)", {"{}", ""}},
      {R"(one\rtwo\n)", {"one\rtwo"}},
      {"", {}},
      {R"(\n)", {""}},
      {R"(ok\n\377\nlost\n)", {"ok"}},
  };
  for (const LinesCase& c : cases) {
    // Without the reset, the previous round's exit would end wait_for_exit() before this helper
    // has said anything.
    heard = {};
    folder.write_script("zv-audio", std::string("printf '") + c.printf_format + "'\n");
    auto started = spawn("zv-audio");
    ASSERT_TRUE(started.ok()) << started.error().message;
    wait_for_exit();
    EXPECT_EQ(heard.lines, c.lines) << c.printf_format;
    EXPECT_EQ(heard.exits, 1);
  }
}

// Reads may split the stream anywhere, also between a carriage return and its line feed.
TEST(LineSplitterTest, LinesDoNotDependOnWhereReadsEnd) {
  // The expected lines show that only one carriage return directly before a line feed is removed;
  // the two inside the last line stay.
  const std::string stream = "a\r\nb\n\r\n\nlong line\r\rc";
  const std::vector<std::string> expected{"a", "b", "", "", "long line\r\rc"};
  // A chunk of 2 splits the stream into "a\r" and "\nb", so the splitter has to remember the
  // carriage return between calls. The largest chunk passes the whole stream at once.
  for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      splitter.feed(std::string_view(stream).substr(at, chunk), [&](std::string line) {
        lines.push_back(std::move(line));
        return true;
      });
    }
    // The stream does not end in a line feed, so its last line comes out only here.
    if (auto last = splitter.finish()) lines.push_back(*last);
    EXPECT_EQ(lines, expected) << "chunk " << chunk;
  }
}

TEST_F(HelperRunnerTest, ALongLineArrivesWhole) {
  // The line is longer than a Linux pipe holds by default (65,536 bytes), so it has to be put
  // together from several reads.
  folder.write_script("zv-audio", "head -c 100000 /dev/zero | tr '\\0' x; echo; echo end\n");
  auto started = spawn("zv-audio");
  ASSERT_TRUE(started.ok());
  wait_for_exit();
  ASSERT_EQ(heard.lines.size(), 2u);
  EXPECT_EQ(heard.lines[0], std::string(100000, 'x'));
  EXPECT_EQ(heard.lines[1], "end");
}

TEST_F(HelperRunnerTest, AMissingHelperStartsNothing) {
  const auto started = spawn("zv-audio");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().reason, "not-found");
  EXPECT_EQ(started.error().message, "没找到 zv-audio");
  // A failed start is told by the result alone; no exit job is queued that could be taken for a
  // crash.
  EXPECT_FALSE(rx.try_receive().has_value());

  ::testing::internal::CaptureStderr();
  state->audio.wanted = true;
  audio_watch::start_audio_helper(*state);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[audio] 启动失败：没找到 zv-audio\n");
  EXPECT_FALSE(state->audio.helper.process.has_value());
}

TEST_F(HelperRunnerTest, AMissingTouchBarHelperGivesTheTouchBarUp) {
  state->touchbar.wanted = true;
  ::testing::internal::CaptureStderr();
  // Unlike the audio link's failed start, whose test checks only the log and the empty process,
  // this one must also clear wanted and set the failed status.
  touchbar::start_helper(*state);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[touchbar] 放弃在 Touch Bar 上显示：启动失败：没找到 zv-touchbar\n");
  EXPECT_EQ(state->touchbar.status, touchbar::TouchBarStatus::failed);
  EXPECT_FALSE(state->touchbar.wanted);
}

TEST_F(HelperRunnerTest, ErrorLinesAreLoggedTrimmedUnderTheHelpersName) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "   \n\t word  \r\nsecond\n";
  // The text fits in the pipe, and closing the write end afterwards gives the reader, which runs
  // on this thread, an end of file. The blank first line must leave no log entry.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  ::testing::internal::CaptureStderr();
  audio_watch::read_helper_errors(fds[0], "zv-audio");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[zv-audio] word\n[zv-audio] second\n");
}

TEST_F(HelperRunnerTest, WritesLinesUntilTheHelperHasGone) {
  // Reads a single line, answers and ends, so the later writes meet a pipe without a reader.
  folder.write_script("zv-touchbar", "read line\necho \"got $line\"\n");
  auto started = spawn("zv-touchbar");
  ASSERT_TRUE(started.ok());
  HelperProcess& process = *started;
  EXPECT_TRUE(touchbar::write_line(process, R"({"cmd":"clear"})"));
  wait_for_exit();
  EXPECT_EQ(heard.lines, (std::vector<std::string>{R"(got {"cmd":"clear"})"}));
  EXPECT_FALSE(touchbar::write_line(process, "late"));
  // After the failed write the descriptor is given up, and the next write fails on -1 without
  // reaching a descriptor number that may have been reused.
  EXPECT_EQ(process.stdin_fd(), -1);
  EXPECT_FALSE(touchbar::write_line(process, "later"));
}

TEST_F(HelperRunnerTest, ReaderThreadsAreNamedAfterTheHelper) {
  folder.write_script("zv-audio", "exec cat\n");
  auto started = spawn("zv-audio");
  ASSERT_TRUE(started.ok());
  // Named before the spawn returns: one look at the threads is enough.
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    // Linux keeps at most 15 characters of a thread name in comm; both expected names fit.
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name.rfind("zv-audio-", 0) == 0) names.push_back(name);
  }
  // A directory listing has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"zv-audio-err", "zv-audio-out"}));
  // cat ends when its input does, which lets the reader threads finish.
  started->close_stdin();
  wait_for_exit();
}

TEST_F(HelperRunnerTest, KillingAReapedHelperSendsNothing) {
  folder.write_script("zv-audio", "exec cat\n");
  auto started = spawn("zv-audio");
  ASSERT_TRUE(started.ok());
  const SharedChild& child = started->child();
  const pid_t pid = started->pid();
  // Pretend the reader has reaped it: the live process must not be signalled.
  child->mutex.lock();
  // wait_status is shared with the reader thread, hence the lock. A value here means the process
  // was reaped, after which its pid may belong to another process and must not be signalled.
  child->wait_status = 0;
  child->mutex.unlock();
  helper::kill_helper_child(child, pid);
  siginfo_t info{};
  // WNOHANG returns at once and WNOWAIT leaves a finished child to be reaped by the reader. si_pid
  // stays 0 when the child has not ended.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the process was signalled";
  child->mutex.lock();
  // With the status empty again the same call does send SIGKILL, which shows that the status is
  // what held it back.
  child->wait_status.reset();
  child->mutex.unlock();
  helper::kill_helper_child(child, pid);
  wait_for_exit();
  ASSERT_TRUE(child->wait_status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*child->wait_status));
  EXPECT_EQ(WTERMSIG(*child->wait_status), SIGKILL);
}

// The stop protocol through the audio link and the loop's kill timer.
class StopProtocolTest : public HelperRunnerTest {
 protected:
  void start_link() {
    state->audio.wanted = true;
    audio_watch::start_audio_helper(*state);
    ASSERT_TRUE(state->audio.helper.process.has_value());
  }
  HelperLink& link() { return state->audio.helper; }
  // Follows the link's own record, not heard.exits, which the audio link's callbacks do not touch.
  void wait_for_link_exit(uint64_t generation) {
    pump_until([&] { return !link().stopping.contains(generation); });
  }
};

TEST_F(StopProtocolTest, AHelperThatEndsOnItsOwnIsNeverKilled) {
  folder.write_script("zv-audio", "exec cat > /dev/null\n");
  start_link();
  // A shared copy, because stopping empties link().process while the test still needs the exit
  // status.
  const SharedChild child = link().process->child();
  audio_watch::stop_audio_helper(*state);
  EXPECT_FALSE(link().process.has_value());
  // The key carries the generation, so each stopped helper has a kill timer of its own. The exit
  // disarms it, as checked below.
  EXPECT_TRUE(timers::is_armed(state->timers, timers::TimerKind::audio_kill(1)));
  wait_for_link_exit(1);
  EXPECT_FALSE(timers::is_armed(state->timers, timers::TimerKind::audio_kill(1)));
  ASSERT_TRUE(child->wait_status.has_value());
  EXPECT_TRUE(WIFEXITED(*child->wait_status));
}

TEST_F(StopProtocolTest, AHelperIgnoringItsInputIsKilledAt1500MsAndItsExitStillComes) {
  // Ignores its input and never ends by itself (`sleep infinity` pauses until a signal), so
  // only the kill can end it.
  folder.write_script("zv-audio", "exec sleep infinity\n");
  // The audio link's own helper, with callbacks that let the test see the exit job.
  ASSERT_TRUE(start_link_helper(
      link(), state->tx, [](core::CoreState&, uint64_t, std::string) {},
      [this](core::CoreState&, uint64_t) { heard.exits += 1; }));
  const SharedChild child = link().process->child();
  audio_watch::stop_audio_helper(*state);
  clock->advance(milliseconds(1499));
  // At 1,499 ms nothing is due; one more millisecond makes the kill timer fire in run_pass().
  EXPECT_TRUE(timers::take_due_timers(state->timers, clock->now()).empty());
  clock->advance(milliseconds(1));
  run_pass();
  // The kill already removes the entry from stopping, so the exit that follows has to be seen
  // through heard.exits instead.
  EXPECT_FALSE(link().stopping.contains(1));
  wait_for_exit();
  ASSERT_TRUE(child->wait_status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*child->wait_status));
  EXPECT_EQ(WTERMSIG(*child->wait_status), SIGKILL);
}

TEST_F(StopProtocolTest, TheExitOfAnOlderStartDoesNotTouchTheNewOne) {
  folder.write_script("zv-audio", "exec cat > /dev/null\n");
  start_link();
  audio_watch::stop_audio_helper(*state);
  // Starts the second helper before the first one's exit has been handled, so both generations
  // exist at once.
  audio_watch::start_audio_helper(*state);
  ASSERT_EQ(link().process->generation(), 2u);
  wait_for_link_exit(1);
  ASSERT_TRUE(link().process.has_value());
  EXPECT_EQ(link().process->generation(), 2u);
  // An exit of the current helper would arm the restart timer; that of generation 1 must not, as
  // it was asked to stop.
  EXPECT_FALSE(timers::is_armed(state->timers, restart_key(link())));
  audio_watch::stop_audio_helper(*state);
  wait_for_link_exit(2);
}

TEST(CrashRule, TheThirdExitWithin60SecondsGivesUp) {
  struct Case {
    std::vector<int64_t> exits_ms;
    bool third_may_restart;
  };
  // The window is open at its far end: at 59,999 ms the exit at 0 still counts and makes three,
  // while at 60,000 ms it has dropped out and leaves two.
  const Case cases[] = {
      {{0, 30'000, 59'999}, false},
      {{0, 30'000, 60'000}, true},
      {{0, 1, 2}, false},
      {{0, 60'000, 120'000}, true},
  };
  for (const Case& c : cases) {
    // The list is carried through the three calls, which add to it; a new one for each case keeps
    // the cases apart.
    std::vector<int64_t> times;
    EXPECT_TRUE(note_crash_and_may_restart(times, c.exits_ms[0]));
    EXPECT_TRUE(note_crash_and_may_restart(times, c.exits_ms[1]));
    EXPECT_EQ(note_crash_and_may_restart(times, c.exits_ms[2]), c.third_may_restart)
        << c.exits_ms[2];
  }
}

TEST_F(StopProtocolTest, ACrashingHelperIsRestartedTwiceThenGivenUp) {
  folder.write_script("zv-audio", "exit 3\n");
  start_link();
  for (uint64_t generation = 1; generation <= 2; ++generation) {
    pump_until([&] { return !link().process.has_value(); });
    ASSERT_TRUE(timers::is_armed(state->timers, restart_key(link())));
    // The restart timer waits 500 ms on the manual clock, and run_pass() fires it.
    clock->advance(milliseconds(500));
    run_pass();
    ASSERT_TRUE(link().process.has_value());
    EXPECT_EQ(link().process->generation(), generation + 1);
  }
  ::testing::internal::CaptureStderr();
  pump_until([&] { return !link().process.has_value(); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[audio] 小助手反复意外退出，不再检测别的声音和麦克风\n");
  EXPECT_FALSE(timers::is_armed(state->timers, restart_key(link())));
  // After giving up, even a direct start does nothing.
  audio_watch::start_audio_helper(*state);
  EXPECT_FALSE(link().process.has_value());
}

TEST_F(StopProtocolTest, AnExitWhileNotWantedNeitherRestartsNorCounts) {
  folder.write_script("zv-audio", "exit 3\n");
  start_link();
  // Cleared without stopping the helper, so its exit is handled with the process still in the
  // link, but is not taken as a crash.
  state->audio.wanted = false;
  pump_until([&] { return !link().process.has_value(); });
  EXPECT_FALSE(timers::is_armed(state->timers, restart_key(link())));
  EXPECT_TRUE(link().exit_times.empty());
}

}  // namespace
}  // namespace zorvane::helper
