/*
 * Tests the pacing of a card display: when the next tick is armed, whether the display stays shown
 * and whether a card goes out. A test arranges the shared state and the fixture's desktop, runs
 * pacing_tick or a change that should wake it, then reads the outcome from the timer table, the
 * state and the emitted events. Random numbers come from the list draws, filled ahead of the tick
 * under test. Further tests cover the reading band, the target in use, the run state and the
 * preview. The larger table loops call baseline before each case, since state would otherwise
 * carry over.
 */
#include "display/engine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "books/reading.hpp"
#include "conductor/actions.hpp"
#include "conductor/settings_changes.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "display/overlay_display.hpp"
#include "display/run_state.hpp"
#include "display/touchbar_link.hpp"
#include "engine_fixture.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/books/reader.hpp"

namespace zorvane::engine {
namespace {

using testing::EngineFixture;
using zv_core::reader::LeftMark;
using zv_core::reader::ReaderState;

// A display that is shown, one ready window, one card in the pool, the user at the keyboard.
class PacingTest : public EngineFixture {
 protected:
  PacingTest() { baseline(); }
  // Runs in the constructor and again before a table case, so that cases do not depend on their
  // order. It leaves speech, draws, state->quitting and the desktop's tells_input as they are; a
  // test that changes one of these has to set it back itself.
  void baseline() {
    state->settings = zv_core::defaults::Settings();
    state->settings.enabled = true;
    state->settings.intervalSec = 6;
    state->cycle = CardCycle();
    state->cycle.display_shown = true;
    state->reader = zv_core::reader::ReaderSession();
    state->touchbar.flying.clear();
    state->timers.deadlines.clear();
    state->overlay.windows.clear();
    state->overlay.renewal = overlay::PageRenewal();
    state->library.decks.clear();
    add_window(1, 1000);
    add_deck("d", {"a"});
    set_progress("a", {1, 0, 0, 0, 0, 0});
    desktop.emitted.clear();
    desktop.idle_seconds = 0;
    desktop.locked = false;
  }
  size_t spawned() const { return desktop.on_channel("overlay:spawn").size(); }
};

TEST_F(PacingTest, StepOrder) {
  // What one tick does: when it re-arms itself (nothing: the chain ends), whether the display
  // is shown afterwards, and whether a card went out.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<int64_t> rearm;
    bool shown_after;
    size_t spawned;
  };
  const int64_t interval = 6000;  // 6 s × (0.5 + the last draw, 0.5)
  const Case cases[] = {
      {"running: a card, then the random interval", [] {}, interval, true, 1},
      {"quitting: silent, not re-armed", [this] { state->cycle.quitting = true; }, std::nullopt,
       true, 0},
      {"switched off: silent, not re-armed", [this] { state->settings.enabled = false; },
       std::nullopt, true, 0},
      {"snoozed: silent, not re-armed",
       [this] { state->cycle.snooze_until_ms = clock->epoch_ms() + 1; }, std::nullopt, true, 0},
      {"snooze over: runs", [this] { state->cycle.snooze_until_ms = clock->epoch_ms(); }, interval,
       true, 1},
      {"suspended: silent, not re-armed", [this] { state->cycle.suspended = true; }, std::nullopt,
       true, 0},
      {"locked with recent input: hidden, checked again in 2 s", [this] { desktop.locked = true; },
       2000, false, 0},
      {"idle for the whole limit: hidden",
       [this] {
         // 5 min × 60 = 300 s. Reaching the limit exactly already counts as away, while 299.9 s in
         // the next case still runs.
         state->settings.idlePauseMin = 5;
         desktop.idle_seconds = 300;
       },
       2000, false, 0},
      {"idle just under the limit: runs",
       [this] {
         state->settings.idlePauseMin = 5;
         desktop.idle_seconds = 299.9;
       },
       interval, true, 1},
      {"no idle pause: a day's limit",
       [this] {
         state->settings.idlePauseMin = 0;
         desktop.idle_seconds = 86'399;
       },
       interval, true, 1},
      {"no idle pause, a whole day idle: hidden",
       [this] {
         state->settings.idlePauseMin = 0;
         desktop.idle_seconds = 86'400;
       },
       2000, false, 0},
      {"a playing book takes the book's idle limit",
       [this] {
         // While the book plays, 1 min of bookIdleMin gives a limit of 60 s, which the idle time
         // reaches exactly.
         state->reader.state = ReaderState::playing;
         state->settings.bookIdleMin = 1;
         desktop.idle_seconds = 60;
       },
       2000, false, 0},
      {"back from away: only shown again, first card after 700 ms",
       [this] { state->cycle.display_shown = false; }, 700, true, 0},
      {"hidden and still away: stays hidden",
       [this] {
         state->cycle.display_shown = false;
         desktop.locked = true;
       },
       2000, false, 0},
      {"hidden with a book open: shown before the band is served",
       [this] {
         // An open book would ask for the 5 s band tick. Getting 700 ms instead shows that the
         // tick which brings the display back stops there and leaves the band to the next one.
         state->cycle.display_shown = false;
         state->reader.state = ReaderState::playing;
       },
       700, true, 0},
      {"a book open: the band's tick every 5 s, no card",
       [this] { state->reader.state = ReaderState::paused; }, 5000, true, 0},
      {"hover-paused: no card, the normal pace",
       [this] {
         // No card is picked, so the interval takes the first number drawn. With the usual {0, 0,
         // 0.5} it would take 0 and wait 6 s × 0.5 = 3000 ms instead of 6000.
         state->cycle.hover_paused = true;
         draws = {0.5};
       },
       interval, true, 0},
      {"the page process has grown: the cards go on", [this] { state->overlay.renewal.due = true; },
       interval, true, 1},
      {"one at a time with a card in flight: refused, retried in 2 s",
       [this] {
         state->settings.oneAtATime = true;
         state->overlay.windows[0].flying = {{"x", 1}};
       },
       2000, true, 0},
      {"one at a time with a live Touch Bar item: refused",
       [this] {
         // The value is the time at which the item's flight ends. An end equal to now still counts
         // as live; one millisecond earlier, as in the next case, it is over.
         state->settings.oneAtATime = true;
         state->touchbar.flying = {{"x", clock->epoch_ms()}};
       },
       2000, true, 0},
      {"one at a time, the Touch Bar item's end has passed: runs",
       [this] {
         state->settings.oneAtATime = true;
         state->touchbar.flying = {{"x", clock->epoch_ms() - 1}};
       },
       interval, true, 1},
  };
  for (const Case& c : cases) {
    baseline();
    // A tick that sends a card takes two draws while picking it and the third for the interval, so
    // the order of the numbers matters.
    draws = {0, 0, 0.5};
    // Arranged after baseline and draws, so that a case can replace either.
    c.arrange();
    pacing_tick(*state);
    EXPECT_EQ(pacing_in(), c.rearm) << c.what;
    EXPECT_EQ(state->cycle.display_shown, c.shown_after) << c.what;
    EXPECT_EQ(spawned(), c.spawned) << c.what;
    // 2000 ms stands for two outcomes, a refusal and the check for a returning user. Only the
    // refusal leaves the display shown, so shown_after tells them apart: a locked screen gives
    // 2000 with false, a card in flight under oneAtATime gives 2000 with true.
    EXPECT_EQ(state->cycle.tick_refused, c.rearm == 2000 && c.shown_after) << c.what;
  }
}

// Where the desktop tells of the user's next input, the away display rests with its chain of ticks
// ended, and that input runs the tick at once; whatever ended or restarted the chain meanwhile
// keeps its word.
TEST_F(PacingTest, AwayRestsUntilTheDesktopTellsOfInput) {
  // Routes what was posted but runs no timers, so a tick made due by the input is still in the
  // table and reads as 0 from pacing_in().
  const auto route_posted = [this] {
    while (auto message = rx.try_receive())
      conductor::route_message(*state, std::move(*message));
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;  // the user away
    double awaited_idle;
    std::function<void()> meanwhile;  // between the away tick and the input
    std::optional<int64_t> after_input;
  };
  const Case cases[] = {
      {"idle past the limit: the input runs the tick at once",
       [this] {
         state->settings.idlePauseMin = 5;
         desktop.idle_seconds = 301;
       },
       301, [] {}, 0},
      {"locked: the idle spell seen is the one waited on",
       [this] {
         desktop.locked = true;
         desktop.idle_seconds = 4;
       },
       4, [] {}, 0},
      {"switched on again meanwhile: its own tick stands",
       [this] { desktop.idle_seconds = 86'400; }, 86'400, [this] { apply_run_state(*state); }, 700},
      {"quitting meanwhile: nothing runs", [this] { desktop.idle_seconds = 86'400; }, 86'400,
       [this] { state->cycle.quitting = true; }, std::nullopt},
      {"a tick ran meanwhile and found the user still away: its own wish stands",
       [this] { desktop.idle_seconds = 86'400; }, 86'400,
       [this] {
         // This tick meets a desktop that does not tell of input, so it goes over to the 2 s check
         // and the earlier wait no longer counts. With that timer cancelled nothing is armed, and
         // a late input that still acted would show up as 0.
         desktop.tells_input = false;
         pacing_tick(*state);
         timers::cancel_timer(state->timers, timers::TimerKind::plain(timers::Kind::PacingTick));
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    baseline();
    // baseline leaves this switch alone and the last case turns it off, so it is set again for
    // each case.
    desktop.tells_input = true;
    desktop.awaited_idle.reset();
    c.arrange();
    pacing_tick(*state);
    EXPECT_FALSE(state->cycle.display_shown) << c.what;
    EXPECT_EQ(pacing_in(), std::nullopt) << c.what;
    EXPECT_EQ(desktop.awaited_idle, c.awaited_idle) << c.what;
    c.meanwhile();
    EXPECT_TRUE(desktop.give_input()) << c.what;
    route_posted();
    EXPECT_EQ(pacing_in(), c.after_input) << c.what;
  }

  // Back at the keyboard: the tick shows the display, the first card 700 ms later.
  baseline();
  desktop.tells_input = true;
  desktop.idle_seconds = 86'400;
  pacing_tick(*state);
  desktop.idle_seconds = 0;
  desktop.give_input();
  route_posted();
  pacing_tick(*state);
  EXPECT_TRUE(state->cycle.display_shown);
  EXPECT_EQ(pacing_in(), 700);
}

// With no card to offer, a tick at the pace only asked the X server for the idle time, every few
// seconds for as long as the library stayed empty. The tick rests until the user could first
// count as away, and whatever could give it a card brings it forward.
TEST_F(PacingTest, NothingToOfferRestsUntilSomethingCouldChangeThat) {
  struct Case {
    const char* what;
    std::function<void()> arrange;  // leaves no card to offer
    std::function<void()> change;
    // 300 ms where a change wakes the resting tick, 700 ms where switching the display on starts
    // the chain anew.
    int64_t woken_in;
    size_t spawned;  // by the tick the change brought forward
  };
  // Goes through update_settings instead of writing the field, so that switching off and on also
  // ends and restarts the chain of ticks.
  const auto set = [this](const char* key, bool value) {
    Json patch = Json::object();
    patch[key] = value;
    conductor::update_settings(*state, patch);
  };
  const Case cases[] = {
      {"the only deck turned on from the tray", [this] { state->library.decks[0].enabled = false; },
       [this] { conductor::run_action_by_id(*state, core::ActionSource::tray, "tray:deck:d"); },
       300, 1},
      {"the display switched off and on again, a deck added meanwhile",
       [this] { state->library.decks.clear(); },
       [this, set] {
         set("enabled", false);
         add_deck("d", {"a"});
         set("enabled", true);
       },
       700, 1},
      {"a book opened: the band to serve", [this] { state->library.decks.clear(); },
       [this] {
         state->reader.state = ReaderState::paused;
         books::run_reader_effects(*state);
       },
       300, 0},
  };
  for (const Case& c : cases) {
    baseline();
    state->settings.idlePauseMin = 5;
    c.arrange();
    // The limit is 5 min = 300 s and 20 s have passed without input, so the user can count as away
    // in 300 - 20 = 280 s at the earliest. The tick rests just that long.
    desktop.idle_seconds = 20;
    draws = {0, 0, 0, 0, 0, 0};
    pacing_tick(*state);
    EXPECT_EQ(spawned(), 0u) << c.what;
    EXPECT_EQ(pacing_in(), 280'000) << c.what << ": not before the user could be away";

    // An hour at the keyboard: one look each time the user could have gone away.
    desktop.idle_queries = 0;
    // The first look comes after 280 s. Each look finds an idle time of 0 and rests for the full
    // 300 s, so the looks fall at 280, 580 and so on up to 3580 s, 12 within the 3600 s. At the
    // pace of the 6 s setting there would be between 400 and 1200.
    for (int minute = 0; minute < 60; ++minute) {
      desktop.idle_seconds = 0;
      advance(60'000);
    }
    EXPECT_EQ(desktop.idle_queries, 12u) << c.what;
    EXPECT_TRUE(state->cycle.display_shown) << c.what;
    EXPECT_EQ(spawned(), 0u) << c.what;

    c.change();
    EXPECT_EQ(pacing_in(), c.woken_in) << c.what;
    draws = {0, 0, 0, 0, 0, 0};
    advance(c.woken_in);
    EXPECT_EQ(spawned(), c.spawned) << c.what;
  }

  // Away on its own schedule; switched off, no change wakes it.
  baseline();
  state->library.decks.clear();
  state->settings.idlePauseMin = 5;
  pacing_tick(*state);
  desktop.idle_seconds = 300;
  // The tick was armed at an idle time of 0, so it comes after exactly 300 s, reads 300 s of
  // idling and hides the display.
  advance(300'000);
  EXPECT_FALSE(state->cycle.display_shown) << "the user went away";
  baseline();
  state->library.decks.clear();
  pacing_tick(*state);
  state->settings.enabled = false;
  apply_run_state(*state);
  // With the display off the chain has ended. Neither a new deck nor its scheduled export may
  // start it again, or ticks would run while switched off.
  add_deck("d", {"a"});
  state->library.export_pending = true;
  core::schedule_cloud_export(*state);
  EXPECT_EQ(pacing_in(), std::nullopt) << "switched off";
}

TEST_F(PacingTest, HidingForgetsTheLastCardAndTheOverlays) {
  state->cycle.last_card.emplace().id = "a";
  state->overlay.overlays_wanted = true;
  desktop.locked = true;
  pacing_tick(*state);
  EXPECT_FALSE(state->cycle.last_card);
  EXPECT_FALSE(state->overlay.overlays_wanted);
}

TEST_F(PacingTest, ARefusedTickClearsItsMarkOnTheNextTick) {
  // Quitting ends the tick early, yet the mark is gone afterwards. It has to be cleared before the
  // early exits, since a stale mark would let the end of speech pull a tick forward that was not
  // refused.
  state->cycle.tick_refused = true;
  state->cycle.quitting = true;
  pacing_tick(*state);
  EXPECT_FALSE(state->cycle.tick_refused);
}

TEST_F(PacingTest, WaitsForSpeechOnlyWithSpeakOnAppear) {
  // A token other than zero stands for speech in progress.
  state->speech.current_token = 1;
  state->settings.waitForSpeech = true;
  draws = {0, 0, 0.5};
  pacing_tick(*state);
  EXPECT_EQ(spawned(), 1u) << "speech is not waited for without speakOnAppear";

  state->settings.speakOnAppear = true;
  pacing_tick(*state);
  EXPECT_EQ(spawned(), 1u);
  EXPECT_TRUE(state->cycle.tick_refused);
  EXPECT_EQ(pacing_in(), 2000);
}

TEST_F(PacingTest, TheEndOfSpeechPullsARefusedTickForward) {
  state->speech.current_token = 1;
  state->settings.waitForSpeech = true;
  state->settings.speakOnAppear = true;
  pacing_tick(*state);
  // Asserted first, so that the drop to 300 ms is known to come from finish_speech.
  ASSERT_EQ(pacing_in(), 2000);
  speech::finish_speech(*state, std::nullopt);
  EXPECT_EQ(pacing_in(), 300);
}

// At start-up the first tick with a card to send may come before any overlay page is ready.
class FirstWindowTest : public PacingTest {
 protected:
  FirstWindowTest() {
    state->overlay.windows[0].ready = false;
    draws = {0, 0, 0.5};
  }
  static ipc::PageRequest ready_request(const std::string& label) {
    return ipc::PageRequest{std::nullopt, label, "overlay:ready", {}};
  }
  // Routed as the loop routes it, before the loop looks at its timers.
  void page_ready(const std::string& label) {
    conductor::route_message(*state, ready_request(label));
  }
};

TEST_F(FirstWindowTest, TheFirstReadySendsTheCardATickFoundNoWindowFor) {
  pacing_tick(*state);
  ASSERT_EQ(spawned(), 0u);
  // 3000 ms is the shortest interval a setting of 6 s can give, with a draw of 0. The bound
  // therefore holds whichever of the draws this tick used.
  ASSERT_GE(pacing_in(), 3000) << "a whole interval until the next try";

  draws = {0, 0, 0.5};
  // Posted instead of routed directly, because one pass has to take the message and then find the
  // tick already due.
  state->tx.post(ready_request("overlay-1"));
  run_pass();
  EXPECT_EQ(spawned(), 1u) << "the card went out in the pass that took the ready";
  EXPECT_EQ(pacing_in(), 6000) << "then the normal pace";
}

TEST_F(FirstWindowTest, OnlyATickLeftWithoutAWindowIsBroughtForward) {
  struct Case {
    const char* what;
    std::function<void()> before_tick;
    std::function<void()> before_ready;
    bool brought_forward;
  };
  // Removes only the timer, not the tick's memory of having found no window. The ready must
  // therefore notice by itself that nothing is armed and leave it so.
  const auto stop_chain = [this] {
    timers::cancel_timer(state->timers, timers::TimerKind::plain(timers::Kind::PacingTick));
  };
  const Case cases[] = {
      {"no window was ready", [] {}, [] {}, true},
      {"another window was ready: the card went there",
       [this] { add_window(2, 1000).ready = true; }, [] {}, false},
      {"the tick was refused before looking for a window",
       [this] { state->cycle.hover_paused = true; }, [] {}, false},
      {"a quit began meanwhile", [] {}, [this] { state->cycle.quitting = true; }, false},
      {"the chain was stopped meanwhile", [] {}, stop_chain, false},
      {"a later tick found a window", [] {},
       [this] {
         // The window is ready just for this tick, whose success replaces the earlier failure. It
         // is made unready again so that the page's ready arrives as before, but with no wake left
         // to use.
         state->overlay.windows[0].ready = true;
         draws = {0, 0, 0.5};
         pacing_tick(*state);
         state->overlay.windows[0].ready = false;
       },
       false},
  };
  for (const Case& c : cases) {
    baseline();
    // baseline builds window 1 anew, which undoes what the constructor did to its ready flag.
    state->overlay.windows[0].ready = false;
    draws = {0, 0, 0.5};
    c.before_tick();
    pacing_tick(*state);
    c.before_ready();
    // Read after before_ready, since that step may have stopped the chain or run another tick.
    const std::optional<int64_t> armed = pacing_in();
    page_ready("overlay-1");
    if (c.brought_forward) {
      EXPECT_EQ(pacing_in(), 0) << c.what;
    } else {
      EXPECT_EQ(pacing_in(), armed) << c.what;
    }
  }
}

class ReadingBandTest : public PacingTest {
 protected:
  // The band entries end in 3 and 4 and the next position in 5, so the anchor's seg tells where it
  // was taken from. The limit of 10 min keeps the display shown during the 20 s of idling used
  // below.
  ReadingBandTest() {
    state->reader.state = ReaderState::playing;
    state->reader.band = {{"a", 1, {1, 2, 3}}, {"b", 2, {1, 2, 4}}};
    state->reader.pos = {1, 2, 5};
    state->settings.bookIdleMin = 10;
  }
};

TEST_F(ReadingBandTest, RecordsAttentionOnlyWithRecentInput) {
  desktop.idle_seconds = 19.5;
  pacing_tick(*state);
  ASSERT_TRUE(state->reader.anchor);
  EXPECT_EQ(state->reader.anchor->pos.seg, 3);
  EXPECT_EQ(state->reader.anchor->at, clock->epoch_ms());

  // With the band empty, a recorded anchor would move to seg 5. Finding 3 unchanged proves that
  // nothing was recorded.
  state->reader.band.clear();
  clock->advance(std::chrono::milliseconds(5000));
  desktop.idle_seconds = 20;
  pacing_tick(*state);
  EXPECT_EQ(state->reader.anchor->pos.seg, 3) << "20 s without input is not attention";

  desktop.idle_seconds = 0;
  pacing_tick(*state);
  EXPECT_EQ(state->reader.anchor->pos.seg, 5) << "an empty band reads the next position";
}

TEST_F(ReadingBandTest, ForgetsTheLeftPositionThreeMinutesAfterResuming) {
  struct Case {
    int64_t resumed_ago;
    bool kept;
  };
  for (const Case c : {Case{180'000, true}, Case{180'001, false}}) {
    // The last field is the time of resuming. After 180'000 ms, 3 min, the mark is still kept; one
    // more millisecond drops it.
    state->reader.left = LeftMark{{1, 1, 1}, 0, 0, clock->epoch_ms() - c.resumed_ago};
    pacing_tick(*state);
    EXPECT_EQ(state->reader.left.has_value(), c.kept) << c.resumed_ago;
  }
  // A resume time of 0 means not resumed yet. Read as a real time it would be far more than 3 min
  // ago and the mark would be lost.
  state->reader.left = LeftMark{{1, 1, 1}, 0, 0, 0};
  clock->advance(std::chrono::hours(1));
  pacing_tick(*state);
  EXPECT_TRUE(state->reader.left.has_value()) << "not resumed yet";
}

TEST_F(ReadingBandTest, NudgeFollowsTheBookIdleMinutes) {
  state->settings.bookIdleMin = 1;
  desktop.idle_seconds = 20;
  pacing_tick(*state);
  EXPECT_TRUE(state->reader.nudge);
  desktop.idle_seconds = 3;
  pacing_tick(*state);
  EXPECT_FALSE(state->reader.nudge);
  EXPECT_EQ(pacing_in(), 5000);

  struct Case {
    int64_t minutes;
    double idle;
    bool nudge;
  };
  // For 5 min the nudge starts at 240 s, one minute before the 300 s limit. For 1 min the same
  // distance would give 0 s, and the nudge waits until 20 s instead. Zero and negative minutes
  // give no nudge even after 1e9 s.
  const Case cases[] = {{1, 19.9, false}, {1, 20, true},   {5, 239, false},
                        {5, 240, true},   {0, 1e9, false}, {-3, 1e9, false}};
  for (const Case c : cases)
    EXPECT_EQ(nudge_wanted(c.minutes, c.idle), c.nudge) << c.minutes << " min, " << c.idle;
}

TEST(PacingRules, IntervalAroundTheSetting) {
  struct Case {
    double seconds;
    double draw;
    uint64_t ms;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions of a millisecond are cut off: 6 s × 1.4999999 = 8999.9994 gives 8999. A negative or
  // NaN setting has to give 0 and infinity the largest value, because converting such doubles
  // straight to an unsigned integer is undefined in C++.
  const Case cases[] = {
      {6, 0, 3000}, {6, 0.5, 6000},         {6, 0.9999999, 8999},   {1.5, 0.25, 1125},
      {-2, 0.5, 0}, {inf, 0.5, UINT64_MAX}, {std::nan(""), 0.5, 0},
  };
  for (const Case c : cases)
    EXPECT_EQ(interval_for_draw(c.seconds, c.draw), c.ms) << c.seconds << " s, " << c.draw;
  EXPECT_EQ(idle_limit_seconds(5), 300);
  // Zero and below mean no idle pause, expressed as a limit of 24 × 3600 = 86'400 s.
  EXPECT_EQ(idle_limit_seconds(0), 86'400);
  EXPECT_EQ(idle_limit_seconds(-1), 86'400);
}

class DisplayTest : public EngineFixture {};

TEST_F(DisplayTest, EffectiveTarget) {
  using touchbar::TouchBarStatus;
  struct Case {
    const char* target;
    TouchBarStatus status;
    const char* effective;
  };
  // The Touch Bar takes part only with status ok. Otherwise even a wish for the bar alone falls
  // back to the screen, so that cards still have a place to appear.
  const Case cases[] = {
      {"touchbar", TouchBarStatus::none, "screen"}, {"touchbar", TouchBarStatus::ok, "touchbar"},
      {"both", TouchBarStatus::ok, "both"},         {"both", TouchBarStatus::missing, "screen"},
      {"screen", TouchBarStatus::ok, "screen"},     {"both", TouchBarStatus::failed, "screen"},
  };
  for (const Case& c : cases) {
    state->settings.target = c.target;
    state->touchbar.status = c.status;
    EXPECT_EQ(overlay::effective_target(*state), c.effective) << c.target;
  }
}

TEST_F(DisplayTest, FlyingItemsCountDistinctCardsPerWindow) {
  // Window 1 carries a, in two copies, and b; window 2 carries a: 2 + 1 = 3. Copies on one window
  // count once and the same card on another window counts again, so the answer is neither the 4
  // copies nor the 2 different cards.
  add_window(1, 100).flying = {{"a", 2}, {"b", 1}};
  add_window(2, 100).flying = {{"a", 1}};
  EXPECT_EQ(overlay::count_flying_items(*state), 3u);
}

TEST_F(DisplayTest, RunStateObject) {
  const int64_t now = clock->epoch_ms();
  struct Case {
    bool enabled;
    int64_t until;
    const char* json;
  };
  // Kept in a named string because the table holds only its c_str(), which has to stay valid
  // through the loop.
  const std::string snoozed = R"({"state":"snoozed","until":)" + std::to_string(now + 5) + "}";
  // A snooze must end in the future to count; an end equal to now is already over. Switched off
  // wins over a running snooze and reports until as 0.
  const Case cases[] = {
      {true, 0, R"({"state":"running","until":0})"},
      {true, now, R"({"state":"running","until":0})"},
      {true, now + 5, snoozed.c_str()},
      {false, now + 5, R"({"state":"off","until":0})"},
  };
  for (const Case& c : cases) {
    state->settings.enabled = c.enabled;
    state->cycle.snooze_until_ms = c.until;
    EXPECT_EQ(zv_core::json::to_compact(build_run_state_json(*state)), c.json);
  }
}

TEST_F(DisplayTest, ApplyRunState) {
  const auto tray = timers::TimerKind::plain(timers::Kind::TrayRefresh);
  const auto push = timers::TimerKind::plain(timers::Kind::StatePush);

  engine::apply_run_state(*state);
  EXPECT_TRUE(state->cycle.display_shown);
  EXPECT_TRUE(state->overlay.overlays_wanted);
  EXPECT_EQ(pacing_in(), 700);
  EXPECT_EQ(armed_in(tray), 250);
  EXPECT_EQ(armed_in(push), 40);

  state->cycle.suspended = true;
  engine::apply_run_state(*state);
  EXPECT_FALSE(state->cycle.display_shown);
  EXPECT_EQ(pacing_in(), std::nullopt);

  state->cycle.suspended = false;
  state->cycle.snooze_until_ms = clock->epoch_ms() + 60'000;
  engine::apply_run_state(*state);
  EXPECT_FALSE(state->cycle.display_shown);
  EXPECT_EQ(pacing_in(), std::nullopt);

  state->cycle.snooze_until_ms = 0;
  // The snooze is over and nothing is suspended, so without the quit this call would show the
  // display again. This flag is separate from cycle.quitting, which the tests of pacing_tick set.
  state->quitting = true;
  engine::apply_run_state(*state);
  EXPECT_FALSE(state->cycle.display_shown) << "nothing changes once the quit began";
}

TEST_F(PacingTest, PreviewAnswersWhyNot) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* answer;
  };
  const Case cases[] = {
      {"a card", [] {}, R"({"ok":true})"},
      {"switched off", [this] { state->settings.enabled = false; },
       R"({"ok":false,"reason":"off"})"},
      {"snoozed", [this] { state->cycle.snooze_until_ms = clock->epoch_ms() + 1; },
       R"({"ok":false,"reason":"off"})"},
      {"locked", [this] { state->cycle.suspended = true; }, R"({"ok":false,"reason":"off"})"},
      {"quitting", [this] { state->quitting = true; }, R"({"ok":false,"reason":"off"})"},
      {"a book open", [this] { state->reader.state = ReaderState::paused; },
       R"({"ok":false,"reason":"reading"})"},
      {"no window ready yet",
       [this] {
         state->cycle.display_shown = false;
         state->overlay.windows[0].ready = false;
       },
       R"({"ok":false,"reason":"starting"})"},
      {"nothing to pick", [this] { state->library.decks.clear(); },
       R"({"ok":false,"reason":"empty"})"},
  };
  for (const Case& c : cases) {
    baseline();
    // baseline resets the cycle but not this flag. Left set by the quitting case, it would turn
    // the later answers into off.
    state->quitting = false;
    // Two draws are enough, as a preview picks a card but sets no interval.
    draws = {0, 0};
    c.arrange();
    EXPECT_EQ(zv_core::json::to_compact(preview_card(*state)), c.answer) << c.what;
  }
  baseline();
  state->cycle.display_shown = false;
  draws = {0, 0};
  preview_card(*state);
  EXPECT_TRUE(state->cycle.display_shown) << "a hidden display is shown for the preview";
  EXPECT_EQ(spawned(), 1u);
}

}  // namespace
}  // namespace zorvane::engine
