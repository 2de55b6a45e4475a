/*
 * Drives the audio watcher's link from a single test thread: which sounds and microphone uses
 * count as another program's, and when they silence speech. build() sets up a core state whose
 * helper is a file in a temporary folder. What the helper or a pid lookup sends waits in the
 * channel until pump_until() routes it, and timers fire only through advance(), because the clock
 * is manual. One fixture runs the real helper against a private sound server, the other feeds
 * hand-written report lines to the link. TearDown switches the watcher off and handles messages
 * until no helper is still stopping.
 */
#include "helpers/audio_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "conductor/timers.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "helpers/own_pids.hpp"
#include "pulse_server.hpp"
#include "speech/requests.hpp"

// Passed to posix_spawnp, so a child starts with the environment the test has at that moment.
extern char** environ;

namespace zorvane::audio_watch {
namespace {

using std::chrono::milliseconds;
using testing::ManualClock;
using timers::AudioSub;
using timers::TimerKind;
using zv_core::Json;
using Names = std::vector<std::string>;

const std::filesystem::path kRealHelper = std::filesystem::path(ZV_BINARY_DIR) / "app/zv-audio";

// A process the test starts with posix_spawn, its output read through a pipe when asked.
class Process {
 public:
  // Takes the arguments by value because argv points into these strings, which must stay alive
  // until the spawn has returned.
  explicit Process(std::vector<std::string> args, bool read_output = false) {
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_CLOEXEC keeps both pipe ends out of other programs; the copy made by dup2 in the child
    // does not carry the flag. If the pipe cannot be made, output goes to /dev/null and output_
    // stays -1.
    if (read_output && ::pipe2(out, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A pid of 0 marks a failed start, so the destructor neither kills nor waits.
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or read_line() would never see end of file after the child
    // has ended.
    if (out[1] >= 0) ::close(out[1]);
    output_ = out[0];
  }
  ~Process() {
    if (output_ >= 0) ::close(output_);
    // The test must be above 0: kill() with pid 0 would signal the test's own process group. The
    // wait after SIGKILL reaps the child, so no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would close the same descriptor and kill the same pid a second time.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The first line of its output (blocking until it is written).
  std::string read_line() const {
    // Reads byte by byte, so nothing after the line feed is consumed. End of file or a read error
    // also ends the line, and what was read so far is returned, possibly an empty string.
    std::string line;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n')
      line.push_back(c);
    return line;
  }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
};

// A player in a session of its own, whose parent (setsid) has already gone: not the test's.
class DetachedPlayer {
 public:
  explicit DetachedPlayer(const std::string& sink) {
    // The shell prints its own pid and then becomes pacat through exec, so the printed number is
    // the player's pid. The starter is needed only for that line and is cleaned up when the
    // constructor ends.
    Process starter({"setsid", "-f", "sh", "-c",
                     "echo $$; exec pacat --raw -d " + sink + " /dev/zero >/dev/null"},
                    true);
    const std::string line = starter.read_line();
    // No line means nothing was started; 0 makes stop() do nothing, and the test checks for it.
    pid_ = line.empty() ? 0 : std::stoi(line);
  }
  ~DetachedPlayer() { stop(); }
  DetachedPlayer(const DetachedPlayer&) = delete;
  DetachedPlayer& operator=(const DetachedPlayer&) = delete;

  pid_t pid() const { return pid_; }
  // Not our child: its end is watched through a pidfd.
  void stop() {
    // Covers a failed start as well as a second call, such as the destructor's after an explicit
    // stop().
    if (pid_ <= 0) return;
    // Opened before the signal, while the pid still names this player; afterwards the process
    // could be gone and the number reused.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::kill(pid_, SIGTERM);
    if (pidfd >= 0) {
      // A pidfd becomes readable when its process ends. The wait is limited to 10 s so a stuck
      // player cannot hang the test.
      pollfd ended{pidfd, POLLIN, 0};
      ::poll(&ended, 1, 10000);
      ::close(pidfd);
    }
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// A core state whose helper folder holds `helper` under the name zv-audio, with the settings that
// want the watcher: automatic speech on, quiet for sound and for the microphone.
class AudioWatchTest : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a helper that has ended returns an error instead of ending
  // the test program.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  // Links the given program into the folder under the name the link looks for. It must run before
  // a test uses state, which is null until then.
  void build(const std::optional<std::filesystem::path>& helper) {
    if (helper) std::filesystem::create_symlink(*helper, folder.path() / kHelperName);
    clock = std::make_shared<ManualClock>();
    core::CoreEnvironment environment;
    environment.clock = clock;
    environment.helper_folder = [path = folder.path()] { return path; };
    state = std::make_unique<core::CoreState>(channel_.first, folder.path(), environment);
    conductor::connect_conductor_calls(*state);
    state->settings.enabled = true;
    state->settings.speakOnAppear = true;
    state->settings.quietWhenAudio = true;
    state->settings.quietWhenMic = true;
  }

  // state is still null if SetUp failed before build(). Otherwise, disabling makes
  // update_watcher() stop the helper, and the loop routes messages until the exit has removed it
  // from stopping.
  void TearDown() override {
    if (!state) return;
    state->settings.enabled = false;
    update_watcher(*state);
    while (!state->audio.helper.stopping.empty()) {
      auto message = rx_.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
      ASSERT_TRUE(message.has_value()) << "the helper did not end";
      conductor::route_message(*state, std::move(*message));
    }
  }

  AudioLink& audio() { return state->audio; }

  // Handles messages as the loop would, until `done` holds.
  void pump_until(const std::function<bool()>& done) {
    // The condition is checked first, so nothing is received if it already holds. The 20 s limit
    // is real time, not the manual clock's. A failed assertion leaves only this function; the
    // calling test goes on.
    while (!done()) {
      auto message = rx_.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
      ASSERT_TRUE(message.has_value()) << "no message within 20 s";
      conductor::route_message(*state, std::move(*message));
    }
  }

  // Moves the clock on and runs the timers that fall due.
  void advance(milliseconds step) {
    // Timers due are collected once, after the clock has moved, so one armed while these fire
    // waits for the next call even if it is already due.
    clock->advance(step);
    for (const TimerKind& key : timers::take_due_timers(state->timers, clock->now()))
      conductor::fire_timer(*state, key);
  }

  bool armed(AudioSub sub) const { return timers::is_armed(state->timers, TimerKind::audio(sub)); }

  void speak(bool automatic) {
    // Takes a new, non-zero token, as a started speech group would have; a token of 0 means
    // nothing is being spoken.
    state->speech.current_token = ++state->speech.generation;
    state->speech.current_automatic = automatic;
  }

  testing::TempFolder folder;
  std::shared_ptr<ManualClock> clock;

 private:
  // Must be declared before rx_, whose initialiser moves the receiving end out of this pair;
  // members are initialised in order of declaration.
  std::pair<ipc::Tx, ipc::Rx> channel_ = ipc::make_core_channel();

 protected:
  ipc::Rx rx_{std::move(channel_.second)};
  // Declared last and so destroyed first, while the channel ends and the folder still exist.
  std::unique_ptr<core::CoreState> state;
};

// zv-audio itself against a private sound server.
class AudioWatchServerTest : public AudioWatchTest {
 protected:
  // Returns only after the helper's first report has set a mode, so a test starts its players with
  // the helper already reporting.
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.log();
    build(kRealHelper);
    update_watcher(*state);
    ASSERT_TRUE(audio().helper.process.has_value());
    pump_until([&] { return audio().report.mode.has_value(); });
  }

  // A pid in the map is not enough: the lookup must also have finished, so that the status has
  // been computed from its answer.
  bool classified(pid_t pid) const {
    return state->audio.pid_map.contains(pid) && !state->audio.lookup_running;
  }

  zv_test::PulseServer server;
};

// In pid_map true means ours. Our player is classified but stays out of playing, while the
// detached one is listed and quiets automatic speech but not hover speech.
TEST_F(AudioWatchServerTest, OurChildPlayingIsOursAndAProgramInItsOwnSessionIsNot) {
  Process ours({"pacat", "--raw", "-d", zv_test::PulseServer::sink, "/dev/zero"});
  pump_until([&] { return classified(ours.pid()); });
  EXPECT_TRUE(audio().pid_map.at(ours.pid()));
  EXPECT_EQ(audio().playing, Names{});
  EXPECT_FALSE(audio().loud);

  DetachedPlayer theirs(zv_test::PulseServer::sink);
  ASSERT_GT(theirs.pid(), 0);
  pump_until([&] { return classified(theirs.pid()); });
  EXPECT_FALSE(audio().pid_map.at(theirs.pid()));
  EXPECT_EQ(audio().playing, Names{"pacat"});
  EXPECT_TRUE(audio().loud);
  EXPECT_TRUE(speech::automatic_speech_quiet(*state));
  EXPECT_FALSE(speech::hover_speech_quiet(*state));
  EXPECT_EQ(audio_status(audio())["playing"], Json::array({"pacat"}));
}

// Another program's sound lasting 800 ms stops an automatic group, never the user's; once the
// sound has been gone 1,500 ms, later cards may speak again.
TEST_F(AudioWatchServerTest, SoundOfAnotherProgramCancelsOnlyAutomaticSpeech) {
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "automatic" : "user");
    speak(automatic);
    {
      DetachedPlayer theirs(zv_test::PulseServer::sink);
      // loud comes on with the first report of the sound, without the clock moving; the 800 ms
      // until speech is cancelled are counted from here.
      pump_until([&] { return audio().loud; });
      advance(milliseconds(799));
      EXPECT_NE(state->speech.current_token, 0u);
      advance(milliseconds(1));
      // At 799 + 1 = 800 ms the automatic group's token has become 0, while the user's is still
      // set.
      EXPECT_EQ(state->speech.current_token != 0, !automatic);
    }
    // The player was stopped by its destructor at the end of the block above, so the helper now
    // reports silence. loud outlasts the sound until the release timer fires at 1,500 ms.
    pump_until([&] { return audio().playing.empty(); });
    EXPECT_TRUE(audio().loud);
    advance(milliseconds(1500));
    EXPECT_FALSE(audio().loud);
    EXPECT_FALSE(speech::automatic_speech_quiet(*state));
    // The user's group was not cancelled, so its token is cleared by hand.
    state->speech.current_token = 0;
  }
}

// A helper that dies at once: restarted twice, then given up with one log line.
TEST_F(AudioWatchTest, ThreeCrashesWithinAMinuteGiveOneLogLineAndNoRestart) {
  folder.write_script("crashing", "exit 3\n");
  build(folder.path() / "crashing");
  ::testing::internal::CaptureStderr();
  update_watcher(*state);
  // The restarts come 500 ms after each exit on the manual clock, so the three exits fall at about
  // 0, 500 and 1,000 ms, well within one minute.
  for (uint64_t generation = 1; generation <= 3; ++generation) {
    ASSERT_TRUE(audio().helper.process.has_value());
    EXPECT_EQ(audio().helper.process->generation(), generation);
    pump_until([&] { return !audio().helper.process.has_value(); });
    if (generation < 3) {
      EXPECT_TRUE(armed(AudioSub::Restart));
      advance(milliseconds(500));
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[audio] 小助手反复意外退出，不再检测别的声音和麦克风\n");
  EXPECT_FALSE(armed(AudioSub::Restart));
  EXPECT_FALSE(audio().wanted);
  EXPECT_EQ(audio_status(audio())["active"], false);
  // Giving up is final for the timers: even after the minute has passed nothing starts the helper
  // again.
  advance(milliseconds(60'000));
  EXPECT_FALSE(audio().helper.process.has_value());

  // A change of a relevant setting turns the watcher on again.
  state->settings.quietWhenMic = false;
  update_watcher(*state);
  ASSERT_TRUE(audio().helper.process.has_value());
  // Generations go on counting across the give-up, so this fourth start cannot be confused with an
  // earlier one.
  EXPECT_EQ(audio().helper.process->generation(), 4u);
  pump_until([&] { return !audio().helper.process.has_value(); });
}

// The link's reading of report lines, with a helper that only waits for its input to end.
class AudioLinesTest : public AudioWatchTest {
 protected:
  // The script prints nothing, so the report lines the link sees are those the tests pass in, and
  // it ends once its input is closed.
  void SetUp() override {
    folder.write_script("waiting", "exec cat > /dev/null\n");
    build(folder.path() / "waiting");
    update_watcher(*state);
    ASSERT_TRUE(audio().helper.process.has_value());
  }

  // The helper's line, as the runner hands it over; pids not yet classified are looked up.
  void say(const Json& line) {
    // The line carries the current generation, or the link would drop it. When it names unknown
    // pids a lookup is already running on return, and the status is complete only after its answer
    // has been routed.
    on_audio_line(*state, audio().helper.process->generation(), line.dump());
    pump_until([&] { return !audio().lookup_running; });
  }

  // The process is its own owner here. The duplex key is left out rather than set to false.
  static Json record(int64_t pid, const std::string& path, bool duplex = false) {
    Json entry = {{"pid", pid}, {"owner", pid}, {"path", path}, {"ownerPath", path}};
    if (duplex) entry["duplex"] = true;
    return entry;
  }
  static Json process_line(Json procs, Json mics, bool mic = false) {
    return {{"event", "audio"},
            {"mode", "process"},
            {"procs", std::move(procs)},
            {"mics", std::move(mics)},
            {"mic", mic}};
  }
  // Device mode says only whether an output runs, not which program uses it.
  static Json device_line(bool running, bool mic) {
    return {{"event", "audio"}, {"mode", "device"}, {"running", running}, {"mic", mic}};
  }

  // Pid 1 is nobody's child: it always counts as another program.
  static constexpr int64_t kOther = 1;
};

TEST_F(AudioLinesTest, LinesOfOldHelpersAndOtherEventsAreIgnored) {
  const Json playing = process_line(Json::array({record(kOther, "/usr/bin/mpv")}), Json::array());
  // The first start has generation 1, so this line claims generation 0. It is valid otherwise,
  // which shows that the generation alone gets it dropped.
  on_audio_line(*state, audio().helper.process->generation() - 1, playing.dump());
  for (const char* line : {"[1]", "not json", R"({"event":"other","procs":[]})"})
    on_audio_line(*state, audio().helper.process->generation(), line);
  EXPECT_EQ(audio().report.mode, std::nullopt);
  EXPECT_EQ(audio_status(audio())["mode"], nullptr);
  say(playing);
  EXPECT_EQ(audio().playing, Names{"mpv"});
  EXPECT_EQ(audio_status(audio())["mode"], "process");
}

TEST_F(AudioLinesTest, DeviceModeCountsARunningOutputOnlyAwayFromOwnSpeech) {
  speak(true);
  say(device_line(true, false));
  EXPECT_EQ(audio().playing, Names{}) << "our own group may be what runs";
  state->speech.current_token = 0;
  // The limit is inclusive: at exactly 2,000 ms after our speech the running output is still taken
  // as ours, and at 2,001 ms it counts as another program's.
  state->speech.last_own_speech_end_ms = clock->epoch_ms() - 2000;
  say(device_line(true, false));
  EXPECT_EQ(audio().playing, Names{}) << "our speech ended only 2 s ago";
  clock->advance(milliseconds(1));
  say(device_line(true, false));
  EXPECT_EQ(audio().playing, Names{"其他应用"});
  EXPECT_TRUE(audio().loud);
  say(device_line(false, true));
  EXPECT_EQ(audio().playing, Names{});
  EXPECT_EQ(audio().listening_apps, Names{"其他应用"});
}

TEST_F(AudioLinesTest, TheMicrophoneInUseStopsAllSpeechAndIsReleasedLater) {
  speak(false);
  // speak(false) stands for speech the user asked for, which sound alone would not stop; the
  // microphone clears its token too.
  say(process_line(Json::array(), Json::array({record(kOther, "/usr/bin/zoom")}), true));
  EXPECT_EQ(audio().listening_apps, Names{"zoom"});
  EXPECT_TRUE(audio().listening);
  EXPECT_EQ(state->speech.current_token, 0u) << "the user's speech stops too";
  EXPECT_TRUE(speech::hover_speech_quiet(*state));

  // Listing it in micIgnore moves it aside; the flag goes off 1,500 ms later.
  state->settings.micIgnore = "zoom";
  // Computes the status again from the last report, so a changed ignore list takes effect without
  // a new line from the helper.
  refresh_audio_status(*state);
  EXPECT_EQ(audio().mic_ignored, Names{"zoom"});
  EXPECT_TRUE(audio().listening);
  advance(milliseconds(1500));
  EXPECT_FALSE(audio().listening);
  EXPECT_EQ(audio_status(audio())["mic"],
            Json({{"on", false}, {"listening", Json::array()}, {"ignored", {"zoom"}}}));
}

TEST_F(AudioLinesTest, MicrophoneUseWithoutProcessesIsAnotherProgram) {
  // The second case has spaces around the name, so it also shows that entries of the ignore list
  // are trimmed before they are compared.
  for (const auto& [ignore, listening, ignored] :
       {std::tuple{"", Names{"其他应用"}, Names{}},
        std::tuple{" 其他应用 ", Names{}, Names{"其他应用"}}}) {
    state->settings.micIgnore = ignore;
    // The microphone is on but no process is listed, so a general name stands in for the program,
    // and that name can be ignored like a real one.
    say(process_line(Json::array(), Json::array(), true));
    EXPECT_EQ(audio().listening_apps, listening) << ignore;
    EXPECT_EQ(audio().mic_ignored, ignored) << ignore;
  }
}

// The speech service on a combined device hears what plays: not counted while playback is
// recent, counted again 2.55 s after playback stopped.
TEST_F(AudioLinesTest, TheDuplexSpeechServiceCountsOnlyAwayFromPlayback) {
  const Json service = Json::array({record(kOther, "/usr/libexec/corespeechd", true)});
  say(process_line(Json::array({record(kOther, "/usr/bin/mpv")}), service));
  EXPECT_EQ(audio().listening_apps, Names{});
  clock->advance(milliseconds(1000));
  // The first report without playback starts the 2,550 ms. The 1,000 ms before it do not count, as
  // the player was still reported as playing until now.
  say(process_line(Json::array(), service));
  EXPECT_EQ(audio().listening_apps, Names{}) << "playback stopped just now";
  advance(milliseconds(2549));
  EXPECT_EQ(audio().listening_apps, Names{});
  // 2,549 + 1 = 2,550 ms. No new line arrives here, so a timer has to compute the status again.
  advance(milliseconds(1));
  EXPECT_EQ(audio().listening_apps, Names{"听写 / Siri"});
}

// The lookup's answer waits in the channel past its 3 s limit: the status is computed without
// it, once, and the late answer changes nothing.
TEST_F(AudioLinesTest, AnOwnPidLookupPastItsLimitCountsThePidsAsOthers) {
  // A child of the test: the lookup, had it answered in time, would call it ours.
  Process ours({"sleep", "600"});
  // Called directly because say() would pump the lookup's answer out of the channel, and this test
  // needs it to stay there.
  on_audio_line(
      *state, audio().helper.process->generation(),
      process_line(Json::array({record(ours.pid(), "/usr/bin/sleep")}), Json::array()).dump());
  ASSERT_TRUE(audio().lookup_running);
  EXPECT_EQ(audio().playing, Names{}) << "nothing is computed while the lookup runs";
  ::testing::internal::CaptureStderr();
  advance(milliseconds(2999));
  EXPECT_TRUE(audio().lookup_running);
  advance(milliseconds(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[audio] 查不出哪些进程是自己的\n");
  EXPECT_FALSE(audio().lookup_running);
  // When the 3 s run out the pid is entered as not ours, although it is our child, so its sound
  // counts.
  EXPECT_EQ(audio().pid_map, (std::map<int64_t, bool>{{ours.pid(), false}}));
  EXPECT_EQ(audio().playing, Names{"sleep"});

  auto late = rx_.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ASSERT_TRUE(late.has_value());
  conductor::route_message(*state, std::move(*late));
  EXPECT_FALSE(audio().pid_map.at(ours.pid())) << "the late answer is ignored";
  EXPECT_EQ(audio().playing, Names{"sleep"});
}

TEST_F(AudioLinesTest, SwitchingTheWatcherOffClearsTheReport) {
  say(process_line(Json::array({record(kOther, "/usr/bin/mpv")}), Json::array()));
  ASSERT_TRUE(audio().loud);
  state->settings.quietWhenAudio = false;
  state->settings.quietWhenMic = false;
  update_watcher(*state);
  EXPECT_FALSE(audio().wanted);
  EXPECT_EQ(audio().report.procs, Json::array());
  EXPECT_EQ(audio().playing, Names{});
  // The report is emptied at once, but loud still waits out its 1,500 ms release.
  advance(milliseconds(1500));
  EXPECT_FALSE(audio().loud);
}

}  // namespace
}  // namespace zorvane::audio_watch
