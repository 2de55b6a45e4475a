/*
 * Runs the Touch Bar link against real child processes, with a shell script in the helper's place.
 * A test writes an event line to the script, which says it back; the reader's message then comes
 * through the channel and is routed into the core state, as a real report would be. Commands go
 * the other way and end up in a log file that the tests read. Time in the state comes from a
 * manual clock, so timers fire only after the clock is advanced and a pass is run, while waits for
 * processes use real time. The first tests need no process and check how cards become commands and
 * how reported values are read.
 */
#include "display/touchbar_link.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conductor/quit.hpp"
#include "conductor/thread.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "display/overlay_display.hpp"
#include "helpers/audio_watch.hpp"
#include "helpers/runner.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::touchbar {
namespace {

using std::chrono::milliseconds;
using testing::ManualClock;
using timers::Kind;
using timers::TimerKind;

// Serves both as the ceiling for times that would overflow and as the end time of a card held
// without limit.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Stands in for zv-touchbar: command lines are appended to commands.log; any other line is
// written back, so a test speaks as the helper by sending it the event it should report.
// "crash" ends it with status 3, "hang" turns it into a process that ignores its input and
// SIGTERM and never ends by itself (`sleep infinity` pauses until a signal): only a kill ends
// it.
constexpr const char* kEchoHelper = R"(log="$(dirname "$0")/commands.log"
while IFS= read -r line; do
  case "$line" in
    '{"cmd":'*) printf '%s\n' "$line" >> "$log" ;;
    crash) exit 3 ;;
    hang) trap '' TERM; exec sleep infinity ;;
    *) printf '%s\n' "$line" ;;
  esac
  if [ "$line" = '{"cmd":"quit"}' ]; then exit 0; fi
done
)";

Json parse(const std::string& text) {
  return Json::parse(text);
}

// A core state with ZV_TOUCHBAR=force and the fake helper next to the "executable".
class TouchBarLinkTest : public ::testing::Test {
 protected:
  // Writing to a helper that has ended would otherwise raise SIGPIPE and end the whole test
  // program; ignored, the write just fails and can be checked.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  // The receiving half moves into rx_, while the sending half stays in channel_ for build_state,
  // which may run more than once. The script is written before the state is built, so the helper
  // is already in its folder by then.
  TouchBarLinkTest() : channel_(ipc::make_core_channel()), rx_(std::move(channel_.second)) {
    folder.write_script(kHelperName, kEchoHelper);
    build_state("force");
  }

  // Replaces the clock and the state, so anything set on the old ones is gone. Without a value the
  // environment carries no override.
  void build_state(std::optional<std::string> touchbar_override) {
    clock = std::make_shared<ManualClock>();
    core::CoreEnvironment environment;
    environment.clock = clock;
    environment.touchbar_override = std::move(touchbar_override);
    environment.helper_folder = [path = folder.path()] { return path; };
    state = std::make_unique<core::CoreState>(channel_.first, folder.path(), environment);
    conductor::connect_conductor_calls(*state);
    // Reads the fixture's field at each call, so a test can change the idle time at any moment.
    state->desktop.idle_seconds = [this] { return idle_seconds; };
  }

  void TearDown() override {
    // Must come before the stop: an exit while the Touch Bar is still wanted counts as a crash and
    // arms a restart.
    state->touchbar.wanted = false;
    stop_helper(*state);
    // A helper that ignores its input is killed by the stop timer.
    while (!all_reaped()) {
      // The manual clock has to pass the 1500 ms stop deadline for the pass to kill the helper;
      // the short real wait then lets its exit arrive.
      clock->advance(milliseconds(1500));
      conductor::run_pass(*state, rx_, conductor::standard_loop_handlers());
      pump_for(milliseconds(50));
    }
    // Catches a child process that a test started without tracking it.
    EXPECT_FALSE(testing::has_children());
  }

  TouchBarLink& link() { return state->touchbar; }
  int64_t now() const { return clock->epoch_ms(); }

  void start() {
    // Starts the helper but does not wait for its ready event; tests that need a ready link call
    // say_ready next.
    link().wanted = true;
    start_helper(*state);
    ASSERT_TRUE(link().helper.process.has_value());
    track_running_helper();
  }
  // Every helper started must have ended before the test does.
  void track_running_helper() { track(link().helper.process->child()); }
  void track(helper::SharedChild child) { children_.push_back(std::move(child)); }

  // Sends a line that the fake says back, and handles what it said.
  void say(const std::string& event) {
    ASSERT_TRUE(write_line(*link().helper.process, event));
    // Handles one message for one line. The fake reads its input in order, so the answer also
    // proves that the commands written earlier have reached the log. The limit of 20 s is real
    // time, independent of the manual clock.
    auto message = rx_.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(message.has_value()) << "the helper did not answer " << event;
    conductor::route_message(*state, std::move(*message));
  }
  void say_ready() { say(R"({"event":"ready"})"); }

  void pump_until(const std::function<bool()>& done) {
    // The condition is tested before the first wait, so nothing is received if it already holds.
    // The 20 s limit applies to each message, not to the whole loop.
    while (!done()) {
      auto message = rx_.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
      ASSERT_TRUE(message.has_value()) << "no message within 20 s";
      conductor::route_message(*state, std::move(*message));
    }
  }
  void pump_for(milliseconds span) {
    // Real time: gives processes a chance to end and handles whatever they report meanwhile.
    const auto until = std::chrono::steady_clock::now() + span;
    while (auto message = rx_.receive_until(until))
      conductor::route_message(*state, std::move(*message));
  }
  // One turn of the core loop, which is what fires the timers that became due when the clock was
  // advanced.
  void run_pass() { conductor::run_pass(*state, rx_, conductor::standard_loop_handlers()); }

  // The commands the fake has read, complete up to the last line it said back.
  std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    // A log that does not exist yet reads as no commands. The script appends, so commands of
    // several starts within one test add up.
    std::ifstream file(folder.path() / "commands.log");
    for (std::string line; std::getline(file, line);)
      lines.push_back(line);
    return lines;
  }

  bool all_reaped() {
    for (const auto& child : children_) {
      // The wait status is filled in from outside the test's own steps, so it is read under the
      // child's mutex.
      std::lock_guard lock(child->mutex);
      if (!child->wait_status) return false;
    }
    return true;
  }

  testing::TempFolder folder;
  std::shared_ptr<ManualClock> clock;
  // Seconds since the last user input as the state sees them; 0 means the user is active.
  double idle_seconds = 0;

 private:
  // Declared before rx_, which is built from its second half.
  std::pair<ipc::Tx, ipc::Rx> channel_;
  ipc::Rx rx_;
  std::vector<helper::SharedChild> children_;

 protected:
  // Declared last and so destroyed first, while the clock, the folder and the channel it uses
  // still exist.
  std::unique_ptr<core::CoreState> state;
};

// ---- What a card looks like on the Touch Bar ----

TEST(LanguageTag, FollowsTheCardsSpeechLanguage) {
  // Case does not matter, and the region must match as a whole: zh-TW and zh-hk give the
  // traditional script, zh-TWx falls back to the simplified one. Languages other than Chinese,
  // Japanese and Korean get no tag.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"zh-TW", "zh-Hant"}, {"zh-hk", "zh-Hant"},  {"ZH", "zh-Hans"},       {"zh-CN", "zh-Hans"},
      {"ja-JP", "ja"},      {"ko-KR", "ko"},       {"en-US", std::nullopt}, {"j", std::nullopt},
      {"", std::nullopt},   {"zh-TWx", "zh-Hans"},
  };
  for (const auto& [lang, tag] : cases)
    EXPECT_EQ(language_tag(lang), tag) << lang;
}

TEST(ShowCommand, SegmentsFollowTheSettings) {
  // The front has stray spaces and a line break that must shrink to single spaces, and the accent
  // lists two numbers that become the circled ③⓪ behind the reading.
  const Json card = parse(R"({"id":"c1","front":"  to   be\n seen ","reading":"よむ",
      "accent":"3,0","back":"read","example":"本を読む","lang":"ja-JP","color":"#ABCDEF"})");
  // Each case starts from default settings and changes just what its name is about.
  struct Case {
    const char* name;
    std::function<void(zv_core::defaults::Settings&)> adjust;
    const char* expected;
  };
  const Case cases[] = {
      {"defaults", [](auto&) {},
       R"({"cmd":"show","id":"c1","speed":70,"reveal":false,"main":[{"text":"to be seen","style":"front","color":"#ABCDEF","lang":"ja"},{"text":"よむ ③⓪","style":"reading","lang":"ja"}],"rest":[{"text":"read","style":"back"},{"text":"本を読む","style":"example","lang":"ja"}]})"},
      {"front only keeps the example",
       [](auto& s) {
         // The back is dropped with this content while the example stays, and the white colour
         // mode overrides the card's own colour.
         s.content = "front";
         s.showReading = false;
         s.colorMode = "white";
         s.speed = 120;
       },
       R"({"cmd":"show","id":"c1","speed":120,"reveal":false,"main":[{"text":"to be seen","style":"front","color":"#ffffff","lang":"ja"}],"rest":[{"text":"本を読む","style":"example","lang":"ja"}]})"},
      {"reveal keeps the back",
       [](auto& s) {
         // The back is still sent; the reveal flag in the command is what sets this case apart.
         s.content = "reveal";
         s.showExample = false;
       },
       R"({"cmd":"show","id":"c1","speed":70,"reveal":true,"main":[{"text":"to be seen","style":"front","color":"#ABCDEF","lang":"ja"},{"text":"よむ ③⓪","style":"reading","lang":"ja"}],"rest":[{"text":"read","style":"back"}]})"},
  };
  for (const Case& c : cases) {
    zv_core::defaults::Settings settings;
    c.adjust(settings);
    // Compared as text, so the order of the fields is checked along with their values.
    EXPECT_EQ(zv_core::json::to_compact(show_command(settings, card, 0)), c.expected) << c.name;
  }
}

TEST(ShowCommand, ClipsColoursAndOmitsWhatIsMissing) {
  zv_core::defaults::Settings settings;
  // Limits the back but not the front: the back's 13 characters become 9 and an ellipsis, 10 in
  // all.
  settings.maxChars = 10;
  const Json card = parse(
      R"({"front":"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ𠮷𠮷𠮷𠮷",
      "reading":0,"back":"0123456789abc","example":"","accent":"12","color":"#abcde","lang":"en-US"})");
  const Json command = show_command(settings, card, 0);
  // The card has no id, and the command leaves the field out instead of sending null.
  EXPECT_FALSE(command.contains("id"));
  const Json& front = command["main"][0];
  // The front has its own limit: of 78 letters and four 𠮷 there remain the letters, one 𠮷 and the
  // ellipsis, 80 characters. A 𠮷 counts as one although it takes four bytes.
  EXPECT_EQ(front["text"], std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ") +
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ𠮷…");
  // Five hex digits are not a colour, so white is used.
  EXPECT_EQ(front["color"], "#ffffff");
  EXPECT_FALSE(front.contains("lang"));
  EXPECT_EQ(command["main"].size(), 1u) << "a reading of 0 is not shown";
  EXPECT_EQ(zv_core::json::to_compact(command["rest"]),
            R"([{"text":"012345678…","style":"back"}])");

  const Json with_reading = parse(R"({"front":"x","reading":"よむ","accent":12})");
  // The number 12 is not circled like the 3 and 0 above but put in brackets; an accent that is no
  // number adds nothing to the reading.
  EXPECT_EQ(show_command(settings, with_reading, 0)["main"][1]["text"], "よむ [12]");
  const Json no_accent = parse(R"({"front":"x","reading":"よむ","accent":"x"})");
  EXPECT_EQ(show_command(settings, no_accent, 0)["main"][1]["text"], "よむ");

  settings.colorMode = "random";
  // The draw is passed in as an argument, so a random colour can be checked: low, slightly higher
  // and almost 1 land on different colours.
  const std::pair<double, const char*> draws[] = {
      {0, "#34d399"}, {0.125, "#60a5fa"}, {0.99999, "#f87171"}};
  for (const auto& [draw, color] : draws) {
    EXPECT_EQ(show_command(settings, card, draw)["main"][0]["color"], color) << draw;
  }
}

// ---- Values the helper sends ----

TEST(HelperValues, IdsAreTextOrCompactJson) {
  // Text is used as it is and other values as compact JSON, so the number 7 and the text "7" name
  // the same card. Null and a missing field give no id.
  const Json values = parse(R"({"s":"a b","n":7,"r":1.5,"t":true,"o":{"x":1},"a":[1],"z":null})");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"s", "a b"},        {"n", "7"},   {"r", "1.5"},        {"t", "true"},
      {"o", R"({"x":1})"}, {"a", "[1]"}, {"z", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& [key, id] : cases) {
    EXPECT_EQ(value_to_id(zv_core::js::member(values, key)), id) << key;
  }
}

TEST(HelperValues, TimesAreWholePositiveMillisecondsThatSaturate) {
  // Fractions are cut off, and text counts as a number only if all of it reads as one, apart from
  // spaces around it: " 250.5 " gives 250, "12px" gives 0. The text "1e30" is finite but too large
  // for 64 bits and saturates, while "1e400" is beyond a double and gives 0 like "inf".
  const std::pair<const char*, int64_t> cases[] = {
      {"800", 800},
      {"800.9", 800},
      {R"(" 250.5 ")", 250},
      {R"("+7")", 7},
      {R"("1e3")", 1000},
      {R"("abc")", 0},
      {R"("12px")", 0},
      {R"("")", 0},
      {R"("1e400")", 0},
      {R"("inf")", 0},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"-5", 0},
      {"-0.5", 0},
      {"0.4", 0},
      {"[5]", 0},
      {"1e300", kMax},
      {"9223372036854775807", kMax},
      {"18446744073709551615", kMax},
      {"9223372036854775808.0", kMax},
      {R"("1e30")", kMax},
  };
  for (const auto& [text, ms] : cases) {
    const Json value = parse(text);
    EXPECT_EQ(ms_from_json(&value), ms) << text;
  }
  // A null pointer stands for a field the event does not have.
  EXPECT_EQ(ms_from_json(nullptr), 0);
  // The plain sum would overflow a signed 64-bit value, so it stops at the largest one.
  EXPECT_EQ(add_ms(kMax - 5, 3000), kMax);
  EXPECT_EQ(add_ms(1000, 3000), 4000);
}

// ---- Which target the danmaku uses ----

TEST_F(TouchBarLinkTest, OnlyAStatusOfOkMakesTheTouchBarATarget) {
  EXPECT_EQ(link().status, TouchBarStatus::ok) << "forced, with the helper present";
  const TouchBarStatus statuses[] = {TouchBarStatus::ok, TouchBarStatus::esc, TouchBarStatus::none,
                                     TouchBarStatus::missing, TouchBarStatus::failed};
  for (const TouchBarStatus status : statuses) {
    for (const std::string target : {"screen", "touchbar", "both"}) {
      link().status = status;
      state->settings.target = target;
      // Any status but ok sends everything to the screen, even when the setting asks for the Touch
      // Bar alone.
      const std::string expected = status == TouchBarStatus::ok ? target : "screen";
      EXPECT_EQ(overlay::effective_target(*state), expected) << status_text(status) << target;
      // True for the Touch Bar alone; "both" does not count, since the screen shows the cards as
      // well.
      EXPECT_EQ(overlay::target_is_touchbar(*state), expected == "touchbar");
    }
  }
}

TEST_F(TouchBarLinkTest, WithoutTheOverrideThereIsNoTouchBar) {
  // The helper script is still in the folder, so it is the missing override that leads to the
  // status none.
  build_state(std::nullopt);
  EXPECT_EQ(link().status, TouchBarStatus::none);
  state->settings.target = "touchbar";
  EXPECT_EQ(overlay::effective_target(*state), "screen");
}

// ---- The helper's events ----

struct EventCase {
  // The defaults suit most cases: the helper has not said ready and nothing is written to stderr.
  EventCase(const char* name, std::vector<std::string> lines, std::optional<int64_t> busy_offset,
            std::map<std::string, int64_t> flying_offsets, bool ready = false, std::string log = "")
      : name(name),
        lines(std::move(lines)),
        busy_offset(busy_offset),
        flying_offsets(std::move(flying_offsets)),
        ready(ready),
        log(std::move(log)) {}

  const char* name;
  // Said one after the other at the same clock time.
  std::vector<std::string> lines;
  std::optional<int64_t> busy_offset;  // busy until minus now (kMax: the largest value); none: 0
  // Expected end time of each flying card minus now; kMax stands for a card held without limit.
  std::map<std::string, int64_t> flying_offsets;
  bool ready;
  // The exact stderr output, line break included.
  std::string log;
};

TEST_F(TouchBarLinkTest, EventTable) {
  // A shown card holds the lane for enterMs and counts as flying until totalMs plus 3000: 800 and
  // 5000 give offsets 800 and 8000, and missing times leave 0 and 3000. A hover lifts the end to
  // kMax, and resumed counts anew from its own total, 1000 + 3000 = 4000, but only for a card
  // already known. Closed empties the lane and the flying cards yet leaves ready as it was.
  const EventCase cases[] = {
      {"ready", {R"({"event":"ready"})"}, std::nullopt, {}, true},
      {"busy holds 600 ms", {R"({"event":"busy","id":"a"})"}, 600, {}},
      {"busy never shortens",
       {R"({"event":"shown","enterMs":2000})", R"({"event":"busy"})"},
       2000,
       {}},
      {"error pauses and logs",
       {R"({"event":"error","message":"boom","id":"a"})"},
       5000,
       {},
       false,
       "[touchbar] boom\n"},
      {"error without message", {R"({"event":"error"})"}, 5000, {}, false, "[touchbar] \n"},
      {"shown", {R"({"id":"a","totalMs":5000,"event":"shown","enterMs":800})"}, 800, {{"a", 8000}}},
      {"shown without id still moves busy", {R"({"event":"shown","enterMs":300})"}, 300, {}},
      {"shown with a number id",
       {R"({"event":"shown","id":7,"totalMs":"1000"})"},
       0,
       {{"7", 4000}}},
      {"shown with unreadable times",
       {R"({"event":"shown","id":"a","enterMs":"x","totalMs":-9})"},
       0,
       {{"a", 3000}}},
      {"shown with huge times saturates",
       {R"({"event":"shown","id":"a","enterMs":1e300,"totalMs":18446744073709551615})"},
       kMax,
       {{"a", kMax}}},
      {"done",
       {R"({"event":"shown","id":"a"})", R"({"event":"shown","id":"b"})",
        R"({"event":"done","id":"a"})"},
       0,
       {{"b", 3000}}},
      {"done for an unknown card", {R"({"event":"done","id":"z"})"}, std::nullopt, {}},
      {"hover holds the card",
       {R"({"event":"shown","id":"a"})", R"({"event":"hover","id":"a","screenX":null})"},
       0,
       {{"a", kMax}}},
      {"resumed",
       {R"({"event":"shown","id":"a"})", R"({"event":"hover","id":"a","screenX":5})",
        R"({"event":"resumed","id":"a","totalMs":1000})"},
       0,
       {{"a", 4000}}},
      {"resumed adds nothing",
       {R"({"event":"resumed","id":"a","totalMs":1000})"},
       std::nullopt,
       {}},
      {"closed",
       {R"({"event":"ready"})", R"({"event":"shown","id":"a","enterMs":900})",
        R"({"event":"closed"})"},
       std::nullopt,
       {},
       true},
      {"ignored lines",
       {"not json", "[1,2]", R"("text")", R"({"event":5,"id":"a"})", R"({"id":"a"})",
        R"({"event":"debug","id":"a","enterMs":100})", R"({"event":"part"})", R"({"event":"done"})",
        R"({"event":"hover"})", R"({"event":"nonsense","id":"a"})", R"({"event":"\ud800"})"},
       std::nullopt,
       {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A helper of its own for each case, so ready, busy and flying start out empty.
    start();
    ::testing::internal::CaptureStderr();
    for (const std::string& line : c.lines)
      say(line);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(link().ready, c.ready);
    // No offset means the field was left at 0. That differs from an offset of 0, which expects the
    // current clock time.
    const int64_t busy = !c.busy_offset           ? 0
                         : *c.busy_offset == kMax ? kMax
                                                  : now() + *c.busy_offset;
    EXPECT_EQ(link().busy_until, busy);
    std::map<std::string, int64_t> expected;
    for (const auto& [id, offset] : c.flying_offsets) {
      expected[id] = offset == kMax ? kMax : now() + offset;
    }
    EXPECT_EQ(link().flying, expected);
    EXPECT_EQ(link().status, TouchBarStatus::ok);
    stop_helper(*state);
    EXPECT_TRUE(link().flying.empty());
    EXPECT_EQ(link().busy_until, 0);
    // Waits until the old helper's exit has been handled, so its message cannot be taken for an
    // answer in the next case.
    pump_until([&] { return link().helper.stopping.empty(); });
  }
}

TEST_F(TouchBarLinkTest, LinesOfAnOlderStartAreIgnored) {
  start();
  const uint64_t generation = link().helper.process->generation();
  // Lines are handed in directly here, because the generation they claim to come from is what is
  // being varied.
  handle_event_line(*state, generation + 1, R"({"event":"ready"})");
  handle_event_line(*state, generation - 1, R"({"event":"ready"})");
  EXPECT_FALSE(link().ready);
  handle_event_line(*state, generation, R"({"event":"ready"})");
  EXPECT_TRUE(link().ready);
  stop_helper(*state);
  // The number is still that of the last start, but with no helper running its line no longer
  // counts.
  handle_event_line(*state, generation, R"({"event":"ready"})");
  EXPECT_FALSE(link().ready);
}

TEST_F(TouchBarLinkTest, UnsupportedGivesUpAndTheFollowingExitIsExpected) {
  // An empty reason is replaced by a general text in the log, so the line always says something.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"event":"unsupported","reason":"缺少系统接口"})", "缺少系统接口"},
      {R"({"event":"unsupported","reason":""})", "这个系统版本不支持"},
  };
  for (const auto& [line, reason] : cases) {
    // The round before left the status at failed.
    link().status = TouchBarStatus::ok;
    start();
    say_ready();
    ::testing::internal::CaptureStderr();
    say(line);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[touchbar] 放弃在 Touch Bar 上显示：" + reason + "\n");
    EXPECT_EQ(link().status, TouchBarStatus::failed);
    EXPECT_FALSE(link().wanted);
    // The link has already let go of the process, which now waits among the stopping ones for its
    // exit.
    EXPECT_FALSE(link().helper.process.has_value());
    // The new status has to reach the pages, so a push of the state is due.
    EXPECT_TRUE(timers::is_armed(state->timers, TimerKind::plain(Kind::StatePush)));
    pump_until([&] { return link().helper.stopping.empty(); });
    // The exit that follows was asked for, so unlike a crash it arms no restart.
    EXPECT_FALSE(timers::is_armed(state->timers, helper::restart_key(link().helper)));
    EXPECT_EQ(commands().back(), R"({"cmd":"quit"})");
  }
}

// ---- Sending cards ----

TEST_F(TouchBarLinkTest, ShowsArePacedByTheHelpersReports) {
  const Json card = parse(R"({"id":"a","front":"one"})");
  start();
  EXPECT_FALSE(send_card(*state, card)) << "not ready yet";
  say_ready();
  EXPECT_TRUE(is_ready(*state));
  ASSERT_TRUE(send_card(*state, card));
  // A provisional hold, in force until the helper reports how long the card really takes to enter.
  EXPECT_EQ(link().busy_until, now() + 1500);
  EXPECT_FALSE(is_ready(*state));
  EXPECT_FALSE(send_card(*state, card)) << "within 1500 ms of the last show";

  clock->advance(milliseconds(100));
  // The report replaces the provisional hold, even by a shorter one: 100 ms after the send plus
  // 800 ms frees the lane at 900 ms instead of 1500.
  say(R"({"event":"shown","id":"a","enterMs":800,"totalMs":4000})");
  clock->advance(milliseconds(799));
  EXPECT_FALSE(is_ready(*state));
  clock->advance(milliseconds(1));
  EXPECT_TRUE(is_ready(*state)) << "900 ms after the send";
  EXPECT_EQ(count_flying_items(*state), 1u);

  // 60 seconds is the first value that counts as away; 59.9 is still active.
  idle_seconds = 60;
  EXPECT_FALSE(is_ready(*state)) << "a minute without input";
  idle_seconds = 59.9;
  EXPECT_TRUE(is_ready(*state));

  // The card ends 4000 + 3000 ms after the shown report. 800 ms of that have already passed, so
  // this lands 1 ms beyond the end.
  clock->advance(milliseconds(4000 + 3000 - 800 + 1));
  EXPECT_EQ(count_flying_items(*state), 0u) << "3000 ms past the announced end";
  // An event without effect, said for the round trip alone: once it is back, the command log is
  // complete.
  say(R"({"event":"debug"})");
  // The refused sends wrote nothing, so a single show is in the log.
  EXPECT_EQ(
      commands(),
      (std::vector<std::string>{
          R"({"cmd":"show","id":"a","speed":70,"reveal":false,"main":[{"text":"one","style":"front","color":"#ffffff"}],"rest":[]})"}));
}

// With the Touch Bar alone as the target, a tick that comes while the helper is still starting
// has nowhere to send its card; the helper's "ready" runs it again at once, where a long interval
// would otherwise pass before the first card. A tick the helper itself turned away (the user
// away, the last card still holding the lane) keeps the normal pace.
TEST_F(TouchBarLinkTest, TheHelpersReadyRunsATickThatFoundItStarting) {
  struct Case {
    const char* what;
    // Put straight into the link, so the tick meets this state without the helper having said
    // anything.
    bool ready_before;
    double idle;
    // How long the lane is still taken when the tick comes.
    int64_t busy_for_ms;
    bool brought_forward;
  };
  const Case cases[] = {
      {"the helper was still starting", false, 0, 0, true},
      {"the user was away a minute", true, 60, 0, false},
      {"the last card still held the lane", true, 0, 1500, false},
  };
  const TimerKind tick = TimerKind::plain(Kind::PacingTick);
  // Milliseconds on the manual clock until the armed tick; throws if no tick is armed.
  const auto tick_in = [&] {
    return std::chrono::duration_cast<milliseconds>(state->timers.deadlines.at(tick) - clock->now())
        .count();
  };
  zv_core::library::Deck deck;
  deck.id = "d";
  deck.name = "Deck d";
  // The only card in the library, so a tick that gets through can pick no other and the command
  // must be for a.
  deck.cards.emplace_back("a", "one", "", "", "", "", std::nullopt);
  state->library.decks.push_back(deck);
  zv_core::library::put_progress_entry(state->library.progress, "a", {1, 0, 0, 0, 0, 0});
  state->settings.enabled = true;
  state->settings.target = "touchbar";
  // The checks below ask for at least 90 s, half of this interval, and so do not depend on the
  // exact delay chosen.
  state->settings.intervalSec = 180;
  state->cycle.display_shown = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the first round a card was sent; the next rounds must not be influenced by it.
    state->cycle.last_card.reset();
    start();
    link().ready = c.ready_before;
    idle_seconds = c.idle;
    link().busy_until = now() + c.busy_for_ms;
    // The log goes on growing over the rounds, so new commands are counted from here.
    const size_t before = commands().size();
    engine::pacing_tick(*state);
    EXPECT_GE(tick_in(), 90'000) << "a whole interval until the next try";

    // Whatever blocked the tick is removed before ready is said, so what differs between the cases
    // is the reason it was refused.
    idle_seconds = 0;
    link().busy_until = 0;
    say_ready();
    if (c.brought_forward) {
      EXPECT_EQ(tick_in(), 0);
      // The tick is due at once but runs only in a pass of the loop.
      run_pass();
      say(R"({"event":"debug"})");
      const auto written = commands();
      ASSERT_EQ(written.size(), before + 1);
      EXPECT_TRUE(written.back().starts_with(R"({"cmd":"show","id":"a",)")) << written.back();
    }
    EXPECT_GE(tick_in(), 90'000) << "the normal pace";
    stop_helper(*state);
    pump_until([&] { return link().helper.stopping.empty(); });
  }
}

TEST_F(TouchBarLinkTest, RecentCardsKeepTheLastEightWithoutRepeats) {
  start();
  say_ready();
  const auto send = [&](const std::string& id) {
    // Frees the lane by hand, since the fake sends no shown report here.
    link().busy_until = 0;
    ASSERT_TRUE(send_card(*state, Json{{"id", id}, {"front", id}}));
  };
  for (const char* id : {"a", "b", "a"})
    send(id);
  std::vector<std::string> ids;
  for (const RecentCard& recent : link().recent_cards)
    ids.push_back(recent.id);
  // Sending a again moves it to the newest place instead of adding a second entry.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
  for (const char* id : {"c", "d", "e", "f", "g", "h", "i"})
    send(id);
  ids.clear();
  for (const RecentCard& recent : link().recent_cards)
    ids.push_back(recent.id);
  // With seven more there would be nine, so b, the oldest, is dropped; a stays because its second
  // send made it newer than b.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d", "e", "f", "g", "h", "i"}));
  stop_helper(*state);
  EXPECT_TRUE(link().recent_cards.empty());
}

TEST_F(TouchBarLinkTest, ClearAndResumeAreWrittenOnlyWhenTheyApply) {
  start();
  send_resume(*state, "a");  // not ready: nothing
  say_ready();
  for (const char* id : {"a", "b"}) {
    link().busy_until = 0;
    ASSERT_TRUE(send_card(*state, Json{{"id", id}, {"front", id}}));
  }
  // Gives the clear something to undo: a flying card and a busy lane.
  say(R"({"event":"shown","id":"b","enterMs":700})");
  // The clear command names no card, so it is written only for the newest one; for an older card
  // it would take the wrong one away.
  send_clear(*state, "a");
  EXPECT_EQ(link().flying.size(), 1u) << "a is not the newest card";
  send_clear(*state, "b");
  EXPECT_TRUE(link().flying.empty());
  EXPECT_EQ(link().busy_until, 0);
  EXPECT_EQ(link().recent_cards.size(), 2u) << "the recent cards stay";
  send_resume(*state, "b");
  say(R"({"event":"debug"})");
  const auto written = commands();
  // Two shows, one clear and one resume; the early resume and the clear for a left no trace.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[2], R"({"cmd":"clear"})");
  EXPECT_EQ(written[3], R"({"cmd":"resume","id":"b"})");
}

TEST_F(TouchBarLinkTest, AFailedWriteRefusesTheCardAndTheExitIsACrash) {
  start();
  say_ready();
  say(R"({"event":"shown","id":"a"})");
  // Kept here because the link drops its process once the exit is handled.
  const helper::SharedChild child = link().helper.process->child();
  ASSERT_TRUE(write_line(*link().helper.process, "crash"));
  // Ended and reaped, but its exit not yet handled: the link still holds it.
  ASSERT_TRUE(helper::wait_reaped(child, std::chrono::seconds(20)).has_value());
  // The other end of the pipe is gone, so the write fails. The card is refused and the input is
  // closed, which is why the descriptor reads -1.
  EXPECT_FALSE(send_card(*state, parse(R"({"id":"b","front":"two"})")));
  EXPECT_EQ(link().helper.process->stdin_fd(), -1);
  pump_until([&] { return !link().helper.process.has_value(); });
  EXPECT_FALSE(link().ready);
  EXPECT_TRUE(link().flying.empty());
  // With the Touch Bar still wanted, the exit is noted with its time and a restart is armed.
  EXPECT_EQ(link().helper.exit_times, (std::vector<int64_t>{now()}));
  EXPECT_TRUE(timers::is_armed(state->timers, helper::restart_key(link().helper)));
  EXPECT_FALSE(write_command(*state, Json{{"cmd", "clear"}}));
}

// ---- Hover and tap ----

TEST_F(TouchBarLinkTest, HoverOpensTheDetailCardOnlyForAKnownCard) {
  start();
  say_ready();
  // A hover event brings just the id; the card's content comes from the recent cards, so the card
  // must have been sent first.
  ASSERT_TRUE(send_card(*state, parse(R"({"id":"a","front":"one"})")));
  say(R"({"event":"shown","id":"a"})");
  say(R"({"event":"hover","id":"a","screenX":512.5})");
  ASSERT_TRUE(state->overlay.hover_card.has_value());
  const overlay::HoverCard& card = *state->overlay.hover_card;
  EXPECT_EQ(card.card_id, "a");
  EXPECT_TRUE(card.from_touchbar);
  EXPECT_FALSE(card.window_label.has_value());
  EXPECT_EQ(card.centre_x, 512.5);
  EXPECT_EQ(card.token, 1u);
  // 0 means that the pointer is on the card; a time means that it left then.
  EXPECT_EQ(card.last_inside, 0u);
  EXPECT_EQ(card.card["front"], "one");
  EXPECT_TRUE(state->cycle.hover_paused);
  EXPECT_TRUE(timers::is_armed(state->timers, TimerKind::plain(Kind::HoverCardTimeout)));

  // Moves the clock on so that the time of leaving is not the time the card was opened.
  clock->advance(milliseconds(40));
  say(R"({"event":"unhover","id":"a"})");
  EXPECT_EQ(state->overlay.hover_card->last_inside, static_cast<uint64_t>(now()));
  EXPECT_TRUE(timers::is_armed(state->timers, TimerKind::plain(Kind::HoverLeaveCheck)));
  // A second hover on the same card keeps the card and its token and only marks the pointer as
  // back. The unreadable position leaves the old centre in place.
  say(R"({"event":"hover","id":"a","screenX":"x"})");
  EXPECT_EQ(state->overlay.hover_card->last_inside, 0u) << "the open card stays";
  EXPECT_EQ(state->overlay.hover_card->token, 1u);
  EXPECT_EQ(state->overlay.hover_card->centre_x, 512.5);

  say(R"({"event":"debug"})");
  EXPECT_EQ(commands().size(), 1u) << "no resume while the card is open";
}

TEST_F(TouchBarLinkTest, HoverThatOpensNothingResumesTheCardAtOnce) {
  struct Case {
    const char* name;
    std::function<void(core::CoreState&)> adjust;
    const char* hovered;
  };
  // After a hover the helper holds the card, so where no detail card opens it must be told to go
  // on at once. The last case has a recent card whose id is the number 7, which the hover for the
  // text "7" does not open.
  const Case cases[] = {
      {"not among the recent cards", [](core::CoreState&) {}, "z"},
      {"hover off", [](core::CoreState& s) { s.settings.hover = false; }, "a"},
      {"overlays closing", [](core::CoreState& s) { s.overlay.overlays_closing = true; }, "a"},
      {"a card without a text id", [](core::CoreState&) {}, "7"},
  };
  start();
  say_ready();
  for (const char* card : {R"({"id":"a","front":"one"})", R"({"id":7,"front":"two"})"}) {
    link().busy_until = 0;
    ASSERT_TRUE(send_card(*state, parse(card)));
  }
  // Makes sure both shows are in the log before the commands are counted.
  say(R"({"event":"debug"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zv_core::defaults::Settings settings = state->settings;
    c.adjust(*state);
    const size_t before = commands().size();
    say(R"({"event":"hover","id":")" + std::string(c.hovered) + R"(","screenX":1})");
    say(R"({"event":"debug"})");
    const auto written = commands();
    ASSERT_EQ(written.size(), before + 1);
    EXPECT_EQ(written.back(), R"({"cmd":"resume","id":")" + std::string(c.hovered) + R"("})");
    EXPECT_FALSE(state->overlay.hover_card.has_value());
    // Undoes the case's change. The closing flag is not part of the settings and needs its own
    // reset.
    state->settings = settings;
    state->overlay.overlays_closing = false;
  }
}

TEST_F(TouchBarLinkTest, UnhoverAndTapOfOtherCardsChangeNothing) {
  start();
  say_ready();
  overlay::HoverCard from_overlay;
  from_overlay.card_id = "a";
  // The same card id, but opened from an overlay window: events of the Touch Bar must leave it
  // alone even though the ids match.
  from_overlay.window_label = "overlay-1";
  state->overlay.hover_card = from_overlay;
  say(R"({"event":"unhover","id":"a"})");
  EXPECT_EQ(state->overlay.hover_card->last_inside, 0u);
  EXPECT_FALSE(timers::is_armed(state->timers, TimerKind::plain(Kind::HoverLeaveCheck)));
  state->settings.speakOnHover = false;
  say(R"({"event":"tap","id":"a"})");
  say(R"({"event":"debug"})");
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(state->overlay.hover_card->from_touchbar);
}

// ---- Items that leave ----

TEST_F(TouchBarLinkTest, ItemsGoneCountOnlyFromTheEffectiveTarget) {
  struct Case {
    const char* name;
    std::string target;
    bool from_touchbar;
    std::optional<std::string> id;
    // Instances of the same card still on their way from before the last one; these have to leave
    // first.
    uint64_t earlier;
    uint64_t earlier_after;
    bool gone_after;
  };
  // With the Touch Bar alone its reports count, with both targets those of the overlay do. One
  // earlier instance uses up the first departure, going from 1 to 0 without the last card being
  // gone. No id means that all items left, so the card is gone whatever the earlier count.
  const Case cases[] = {
      {"touchbar item, touchbar target", "touchbar", true, "a", 0, 0, true},
      {"an earlier instance left", "touchbar", true, "a", 1, 0, false},
      {"every item left", "touchbar", true, std::nullopt, 2, 2, true},
      {"another card left", "touchbar", true, "b", 0, 0, false},
      {"touchbar item, both targets", "both", true, "a", 0, 0, false},
      {"overlay item, both targets", "both", false, "a", 0, 0, true},
      {"overlay item, touchbar target", "touchbar", false, "a", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->settings.target = c.target;
    engine::LastCard last;
    last.id = "a";
    last.earlier = c.earlier;
    state->cycle.last_card = last;
    engine::on_item_gone(*state, c.id, c.from_touchbar);
    EXPECT_EQ(state->cycle.last_card->earlier, c.earlier_after);
    EXPECT_EQ(state->cycle.last_card->gone, c.gone_after);
  }
}

TEST_F(TouchBarLinkTest, ALeavingItemPullsARefusedTickForward) {
  const TimerKind tick = TimerKind::plain(Kind::PacingTick);
  // With no refused tick nothing is waiting, so nothing is armed.
  engine::on_item_gone(*state, "a", true);
  EXPECT_FALSE(timers::is_armed(state->timers, tick));
  state->cycle.tick_refused = true;
  // While quitting, a waiting tick is not brought forward either.
  state->cycle.quitting = true;
  engine::on_item_gone(*state, "a", true);
  EXPECT_FALSE(timers::is_armed(state->timers, tick));
  state->cycle.quitting = false;
  start();
  say(R"({"event":"shown","id":"a"})");
  say(R"({"event":"done","id":"a"})");
  ASSERT_TRUE(timers::is_armed(state->timers, tick));
  // The refused tick comes 300 ms after the item has left instead of after a whole interval.
  EXPECT_EQ(state->timers.deadlines.at(tick), clock->now() + milliseconds(300));
}

// ---- Crashes, stops and generations ----

TEST_F(TouchBarLinkTest, TheThirdCrashWithin60SecondsGivesUp) {
  // Replaces the echo script with one that ends at once with status 3, so every start is a crash.
  folder.write_script(kHelperName, "exit 3\n");
  struct Case {
    int64_t second_ms;
    int64_t third_ms;
    bool gives_up;
  };
  // Times count from the first crash at 0. With the third at 59,999 ms all three fall within 60 s;
  // at 60,000 ms the first has dropped out and two remain.
  for (const Case& c : {Case{30'000, 59'999, true}, Case{30'000, 60'000, false}}) {
    SCOPED_TRACE(c.third_ms);
    link().status = TouchBarStatus::ok;
    // Forgets the crashes of the round before, which would otherwise count towards this one.
    link().helper.exit_times.clear();
    const int64_t first = now();
    start();
    const uint64_t generation = link().helper.generation;
    pump_until([&] { return !link().helper.process.has_value(); });
    for (const int64_t at : {c.second_ms, c.third_ms}) {
      ASSERT_TRUE(timers::is_armed(state->timers, helper::restart_key(link().helper)));
      // Jumps to the wanted offset from the first crash. The restart has been due for a while by
      // then, so the pass starts the helper at exactly this time.
      clock->advance(milliseconds(first + at - now()));
      ::testing::internal::CaptureStderr();
      run_pass();
      // The new process may have ended already, but the link holds it until its exit message is
      // routed.
      ASSERT_TRUE(link().helper.process.has_value());
      track_running_helper();
      pump_until([&] { return !link().helper.process.has_value(); });
      const std::string log = ::testing::internal::GetCapturedStderr();
      if (at == c.third_ms && c.gives_up) {
        EXPECT_EQ(log, "[touchbar] 放弃在 Touch Bar 上显示：小助手反复意外退出\n");
      } else {
        EXPECT_EQ(log, "");
      }
    }
    // Two restarts after the first start, each with a number of its own.
    EXPECT_EQ(link().helper.generation, generation + 2);
    EXPECT_EQ(link().status, c.gives_up ? TouchBarStatus::failed : TouchBarStatus::ok);
    EXPECT_EQ(link().wanted, !c.gives_up);
    EXPECT_EQ(timers::is_armed(state->timers, helper::restart_key(link().helper)), !c.gives_up);
    // The case that did not give up has a restart waiting, which must not reach into the next
    // round.
    timers::cancel_timer(state->timers, helper::restart_key(link().helper));
    link().wanted = false;
  }
}

TEST_F(TouchBarLinkTest, ACrashWhileNotWantedNeitherRestartsNorCounts) {
  start();
  say_ready();
  say(R"({"event":"shown","id":"a"})");
  // Changed without a stop, so the helper ends by itself while nobody wants it.
  link().wanted = false;
  ASSERT_TRUE(write_line(*link().helper.process, "crash"));
  pump_until([&] { return !link().helper.process.has_value(); });
  EXPECT_FALSE(link().ready);
  EXPECT_TRUE(link().flying.empty());
  // Not counted, so it cannot add to a later run of crashes.
  EXPECT_TRUE(link().helper.exit_times.empty());
  EXPECT_FALSE(timers::is_armed(state->timers, helper::restart_key(link().helper)));
}

TEST_F(TouchBarLinkTest, ARestartIsDueOnlyWhileTheTouchBarIsStillWanted) {
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted);
    start();
    const uint64_t generation = link().helper.generation;
    ASSERT_TRUE(write_line(*link().helper.process, "crash"));
    pump_until([&] { return !link().helper.process.has_value(); });
    // Changed after the crash was handled, so the restart is armed in both rounds and the decision
    // falls when the timer fires.
    link().wanted = wanted;
    // The restart waits 500 ms: nothing is due at 499.
    clock->advance(milliseconds(499));
    EXPECT_TRUE(timers::take_due_timers(state->timers, clock->now()).empty());
    clock->advance(milliseconds(1));
    run_pass();
    ASSERT_EQ(link().helper.process.has_value(), wanted);
    if (!wanted) continue;
    track_running_helper();
    // The restarted helper is a new generation, and nothing of the old one's readiness or busy
    // time carries over.
    EXPECT_EQ(link().helper.process->generation(), generation + 1);
    EXPECT_FALSE(link().ready);
    EXPECT_EQ(link().busy_until, 0);
  }
}

TEST_F(TouchBarLinkTest, AStoppedHelperQuitsAndANewStartIsANewGeneration) {
  start();
  say_ready();
  stop_helper(*state);
  EXPECT_FALSE(link().ready);
  // Stopping helpers are kept by generation, and so are their kill timers, so an old one can still
  // be ending while a new one runs.
  ASSERT_TRUE(link().helper.stopping.contains(1));
  EXPECT_TRUE(timers::is_armed(state->timers, TimerKind::touchbar_kill(1)));
  start();
  EXPECT_EQ(link().helper.process->generation(), 2u);
  EXPECT_FALSE(link().ready) << "ready is expected afresh";
  // The first helper's exit arrives while the second is running and must touch only its own entry
  // and timer.
  pump_until([&] { return link().helper.stopping.empty(); });
  EXPECT_FALSE(timers::is_armed(state->timers, TimerKind::touchbar_kill(1)));
  ASSERT_TRUE(link().helper.process.has_value()) << "the old exit left the new helper alone";
  // One quit, for the first helper; the second has been sent nothing.
  EXPECT_EQ(commands(), (std::vector<std::string>{R"({"cmd":"quit"})"}));
}

TEST_F(TouchBarLinkTest, AHangingHelperIsKilledAtQuit) {
  start();
  say_ready();
  // The stop and the kill remove the link's own entries, so the test keeps the child to read how
  // it ended.
  const helper::SharedChild child = link().helper.process->child();
  // From here on the process reads no more input, so the quit command of the stop has no effect.
  ASSERT_TRUE(write_line(*link().helper.process, "hang"));
  // The quit's part of the link.
  link().wanted = false;
  link().stopped_for_good = true;
  stop_helper(*state);
  // The helper has 1500 ms to leave by itself, and at 1499 the kill is not yet due.
  clock->advance(milliseconds(1499));
  EXPECT_TRUE(timers::take_due_timers(state->timers, clock->now()).empty());
  clock->advance(milliseconds(1));
  run_pass();
  // The entry goes when the kill is sent, without waiting for the process to be reaped.
  EXPECT_FALSE(link().helper.stopping.contains(1));
  pump_until([&] {
    std::lock_guard lock(child->mutex);
    return child->wait_status.has_value();
  });
  EXPECT_TRUE(WIFSIGNALED(*child->wait_status));
  // It ignores SIGTERM, so nothing weaker would have ended it.
  EXPECT_EQ(WTERMSIG(*child->wait_status), SIGKILL);
  pump_for(milliseconds(50));
  EXPECT_FALSE(timers::is_armed(state->timers, helper::restart_key(link().helper)));
}

// Ended, reaped or not; the process is never reaped here.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the exit for the real reaper to collect, and WNOHANG returns at once, with
  // si_pid still 0 if the process is running. ECHILD means that it was already reaped, which
  // counts as ended.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == pid;
}

std::optional<int> wait_status_of(const helper::SharedChild& child) {
  // Copies the status under the lock; empty until the child has been reaped.
  std::lock_guard lock(child->mutex);
  return child->wait_status;
}

// Real processes through the quit and the exit job: the Touch Bar helper ignores the end of its
// input and SIGTERM, the audio helper ends with its input. When the job has answered, neither
// runs any more, and the one that ended by itself was not killed.
TEST_F(TouchBarLinkTest, NoHelperOutlivesTheExitJob) {
  // Reads until its input closes and then leaves with status 0, which tells it apart from a killed
  // one.
  folder.write_script(audio_watch::kHelperName, "while IFS= read -r line; do :; done\n");
  start();
  say_ready();
  ASSERT_TRUE(write_line(*link().helper.process, "hang"));
  state->audio.wanted = true;
  audio_watch::start_audio_helper(*state);
  ASSERT_TRUE(state->audio.helper.process.has_value());
  const helper::SharedChild hanging = link().helper.process->child();
  const helper::SharedChild audio = state->audio.helper.process->child();
  // Tracked as well, so TearDown waits for both processes.
  track(audio);

  // The quit comes before the exit job, in the order a real exit takes.
  conductor::quit_app(*state);
  std::promise<void> done;
  std::future<void> answered = done.get_future();
  conductor::save_all_on_exit(*state, std::move(done));

  // A wait of zero seconds: the answer must already be there when the call returns.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(has_ended(hanging->pid)) << "the hanging helper outlived the exit";
  EXPECT_TRUE(has_ended(audio->pid));
  EXPECT_TRUE(link().helper.stopping.empty());
  // The manual clock was not advanced, so this timer cannot have fired; the exit job itself ended
  // the helper and cleared it.
  EXPECT_FALSE(timers::is_armed(state->timers, helper::kill_key(link().helper, 1)));
  // An ended process may not be reaped yet, so messages are pumped until both statuses are known.
  pump_until([&] { return wait_status_of(hanging) && wait_status_of(audio); });
  const int hanging_status = *wait_status_of(hanging);
  const int audio_status = *wait_status_of(audio);
  EXPECT_TRUE(WIFSIGNALED(hanging_status));
  EXPECT_EQ(WTERMSIG(hanging_status), SIGKILL);
  EXPECT_TRUE(WIFEXITED(audio_status));
  EXPECT_EQ(WEXITSTATUS(audio_status), 0);
}

}  // namespace
}  // namespace zorvane::touchbar
