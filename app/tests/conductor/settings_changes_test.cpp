// Settings changes and the run state: what a change saves, refreshes and pushes, the snooze,
// the program's own switch of `enabled`, and the coalesced state push.

#include <gtest/gtest.h>

#include <vector>

#include "conductor/settings_changes.hpp"
#include "display/card_window.hpp"
#include "engine_fixture.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

using timers::Kind;
using timers::TimerKind;
using zv_core::Json;

// The text must be valid JSON, as the result is dereferenced without a check.
Json parse(const std::string& text) {
  return *zv_core::json::parse_json(text);
}

class SettingsChangesTest : public EngineFixture {
 protected:
  void update(const std::string& patch) { conductor::update_settings(*state, parse(patch)); }
  bool armed(Kind kind) const { return timers::is_armed(state->timers, TimerKind::plain(kind)); }
  bool save_pending() const { return state->settings_store.dirty; }
  std::string run_state() const {
    return zv_core::json::to_compact(engine::build_run_state_json(*state));
  }
};

TEST_F(SettingsChangesTest, NothingChangedMeansNoSaveNoRefreshNoPush) {
  // The full current settings serve as the last patch: sending back what is already set must count
  // as no change, just like a patch that is no object or names an unknown key.
  const std::string current =
      zv_core::json::to_compact(zv_core::defaults::settings_map(state->settings));
  for (const std::string& patch :
       {std::string("{}"), std::string("null"), std::string("[1, 2]"), std::string("\"enabled\""),
        std::string(R"({"enabled": true, "intervalSec": 6})"), std::string(R"({"noSuchKey": 1})"),
        current}) {
    update(patch);
    EXPECT_FALSE(save_pending()) << patch;
    EXPECT_FALSE(armed(Kind::TrayRefresh)) << patch;
    EXPECT_FALSE(armed(Kind::StatePush)) << patch;
  }
}

TEST_F(SettingsChangesTest, AChangeIsSavedAfter300MsWithoutPostponingAndRefreshed) {
  update(R"({"fontSize": 30})");
  EXPECT_EQ(state->settings.fontSize, 30);
  ASSERT_TRUE(save_pending());
  const auto deadline = *state->settings_store.deadline;
  EXPECT_EQ(deadline - clock->now(), std::chrono::milliseconds(300));
  EXPECT_TRUE(armed(Kind::TrayRefresh));
  EXPECT_TRUE(armed(Kind::StatePush));
  advance(100);
  update(R"({"fontSize": 32})");
  // The second change comes 100 ms into the 300 ms and leaves the deadline where it was, now 200
  // ms away. A steady run of changes therefore cannot hold off the save.
  EXPECT_EQ(*state->settings_store.deadline, deadline);
}

TEST_F(SettingsChangesTest, AnUnreadableIntervalFallsBackToItsDefaultAndReArmsAnArmedTick) {
  update(R"({"intervalSec": 20})");
  EXPECT_FALSE(pacing_in().has_value()) << "an unarmed tick stays unarmed";

  // The long delay differs from what the new interval gives, so the 4500 below can only come from
  // a tick armed again.
  timers::arm_timer(state->timers, TimerKind::plain(Kind::PacingTick), 50'000);
  // The draw is the random part of the pacing: the interval falls back to 6 s, and 6000 ms × 0.75
  // makes 4500 ms.
  draws = {0.25};
  update(R"({"intervalSec": "soon"})");
  EXPECT_EQ(state->settings.intervalSec, 6);
  EXPECT_EQ(pacing_in(), 4500) << "6 s × (0.5 + 0.25)";

  // Already at its default: a bad value changes nothing.
  update(R"({"intervalSec": "later"})");
  EXPECT_EQ(pacing_in(), 4500);
}

TEST_F(SettingsChangesTest, SnoozeLengths) {
  struct Case {
    std::string minutes;
    uint64_t ms;
  };
  // The length is kept between one minute and 1440 minutes, and what cannot be read as a number
  // gives one minute. Numeric strings and a one-element array are read as their number: "45" is 45
  // × 60'000 = 2'700'000 ms. Parts of a millisecond are dropped, not rounded: 1.00001 minutes is
  // 60'000.6 ms and gives 60'000, while 1.000017 is 60'001.02 ms and gives 60'001.
  const Case cases[] = {
      {"0", 60'000},       {"\"abc\"", 60'000},      {"null", 60'000},      {"true", 60'000},
      {"-3", 60'000},      {"5000", 1440 * 60'000},  {"\"45\"", 2'700'000}, {"1.5", 90'000},
      {"[2]", 120'000},    {"\"Infinity\"", 60'000}, {"{}", 60'000},        {"0.00001", 60'000},
      {"1.00001", 60'000}, {"1.000017", 60'001},
  };
  for (const Case& c : cases)
    EXPECT_EQ(conductor::snooze_ms(parse(c.minutes)), c.ms) << c.minutes;
}

TEST_F(SettingsChangesTest, SnoozeHidesTheCardsUntilItsEndAndASecondOneReplacesTheFirst) {
  const int64_t start = clock->epoch_ms();
  conductor::snooze(*state, parse("\"45\""));
  EXPECT_EQ(run_state(),
            R"({"state":"snoozed","until":)" + std::to_string(start + 2'700'000) + "}");
  EXPECT_FALSE(pacing_in().has_value());
  EXPECT_FALSE(state->cycle.display_shown);

  conductor::snooze(*state, parse("2"));
  // The second snooze ends earlier than the first, so this shows that the newer one wins and not
  // the longer one.
  EXPECT_EQ(state->cycle.snooze_until_ms, start + 120'000);
  // The end timer fires 50 ms after the recorded end: at 120'049 ms it is still armed, at 120'050
  // ms it has run. The time is then back to 0 and the first card is due 700 ms later.
  advance(120'049);
  EXPECT_TRUE(armed(Kind::SnoozeEnd));
  advance(1);
  EXPECT_FALSE(armed(Kind::SnoozeEnd));
  EXPECT_EQ(run_state(), R"({"state":"running","until":0})");
  EXPECT_EQ(state->cycle.snooze_until_ms, 0);
  EXPECT_EQ(pacing_in(), 700);
}

TEST_F(SettingsChangesTest, SwitchingOffAndOnEndsASnooze) {
  conductor::snooze(*state, parse("10"));
  update(R"({"enabled": false})");
  EXPECT_EQ(run_state(), R"({"state":"off","until":0})");
  // Off outranks the snooze in the run state, so the time left behind does no harm until switching
  // on clears it.
  EXPECT_NE(state->cycle.snooze_until_ms, 0) << "off keeps the snooze time, which no longer counts";
  update(R"({"enabled": true})");
  EXPECT_EQ(run_state(), R"({"state":"running","until":0})");
  EXPECT_FALSE(armed(Kind::SnoozeEnd));
  EXPECT_EQ(pacing_in(), 700);
}

TEST_F(SettingsChangesTest, CancelSnoozeResumesAtOnce) {
  conductor::snooze(*state, parse("30"));
  conductor::cancel_snooze(*state);
  EXPECT_EQ(run_state(), R"({"state":"running","until":0})");
  EXPECT_FALSE(armed(Kind::SnoozeEnd));
}

TEST_F(SettingsChangesTest, WhileQuittingSnoozeDoesNothingButChangesAreStillSaved) {
  state->quitting = true;
  conductor::snooze(*state, parse("30"));
  // The quit flag makes the snooze return without recording a time, while a settings change still
  // marks its store dirty.
  EXPECT_EQ(state->cycle.snooze_until_ms, 0);
  update(R"({"enabled": false})");
  EXPECT_TRUE(save_pending());
  EXPECT_FALSE(state->settings.enabled);
}

TEST_F(SettingsChangesTest, TheProgramsOwnSwitchIsRememberedUntilTheUserChangesIt) {
  update(R"({"enabled": false})");
  conductor::set_enabled(*state, true);
  EXPECT_TRUE(state->settings.enabled);
  // The quit reads this flag to switch the display back off. A change by the user clears it, so
  // that the quit does not undo the user's own choice.
  EXPECT_TRUE(state->enabled_set_by_program);
  // The mark for a change in progress must not outlast the call.
  EXPECT_FALSE(state->applying_enabled_change);
  update(R"({"enabled": false})");
  EXPECT_FALSE(state->enabled_set_by_program);
}

TEST_F(SettingsChangesTest, SwitchingHoverOffClosesTheHoverCard) {
  // The hover card needs a deck that holds its card and an overlay window to stand in, so both are
  // set up first.
  add_deck("d", {"c1"});
  add_window(1, 1280);
  overlay::place_hover_card(
      *state, "overlay-1",
      parse(R"({"card": {"id": "c1"}, "anchor": {"left": 0, "top": 0, "right": 9, "bottom": 9},
                "x": 5})"));
  ASSERT_TRUE(state->overlay.hover_card.has_value());
  // A change of another hover setting leaves the card open; only switching `hover` itself off
  // closes it and lifts the pause.
  update(R"({"speakOnHover": true})");
  EXPECT_TRUE(state->overlay.hover_card.has_value());
  update(R"({"hover": false})");
  EXPECT_FALSE(state->overlay.hover_card.has_value());
  EXPECT_FALSE(state->cycle.hover_paused);
}

TEST_F(SettingsChangesTest, SpeechIsCancelledByAnEngineChangeOrWhenNoAutomaticSpeechIsLeft) {
  struct Case {
    std::string before, patch;
    bool cancelled;
  };
  // A new engine cancels in any case. Otherwise speech is cut only when a patch takes away the
  // last automatic kind: with both on, dropping speakOnAppear leaves speakOnHover, and the speech
  // goes on.
  const Case cases[] = {
      {"{}", R"({"voiceEngine": "online"})", true},
      {R"({"speakOnAppear": true, "speakOnHover": true})", R"({"speakOnAppear": false})", false},
      {R"({"speakOnAppear": true, "speakOnHover": true})",
       R"({"speakOnAppear": false, "voiceEngine": "online"})", true},
      {R"({"speakOnAppear": true})", R"({"speakOnAppear": false})", true},
      {"{}", R"({"speakOnHover": true})", false},
      {"{}", R"({"fontSize": 40})", false},
  };
  for (const Case& c : cases) {
    // Set directly and not through update(), so that only the patch under test can act on the
    // speech.
    state->settings = zv_core::defaults::sanitize_settings(parse(c.before));
    // A token other than 0 stands for speech under way, and cancelling puts it back to 0.
    state->speech.current_token = 1;
    update(c.patch);
    EXPECT_EQ(state->speech.current_token == 0, c.cancelled) << c.before << " + " << c.patch;
  }
}

TEST_F(SettingsChangesTest, ATargetChangeMovesOnlyAShownDisplay) {
  state->cycle.display_shown = false;
  // While the display is hidden the new target is taken over without arming a tick or showing
  // anything.
  update(R"({"target": "both"})");
  EXPECT_FALSE(pacing_in().has_value());
  EXPECT_FALSE(state->cycle.display_shown);

  state->cycle.display_shown = true;
  update(R"({"target": "screen"})");
  EXPECT_EQ(pacing_in(), 700);
  EXPECT_TRUE(state->cycle.display_shown);

  // With the tick cancelled, a tick found afterwards could only come from the update. The patch
  // changes the target and switches off at once, and the switch keeps the target from arming one.
  timers::cancel_timer(state->timers, TimerKind::plain(Kind::PacingTick));
  update(R"({"target": "touchbar", "enabled": false})");
  EXPECT_FALSE(pacing_in().has_value()) << "a change of enabled decides alone";
}

TEST_F(SettingsChangesTest, ABookLayoutChangeAsksForOneReLayoutWhileABookIsOpen) {
  update(R"({"bookFontSize": 40})");
  EXPECT_FALSE(state->reader.reseek_at) << "no book open";

  state->reader.state = zv_core::reader::ReaderState::paused;
  const int64_t now = clock->epoch_ms();
  // Two layout keys in one patch ask for a single re-layout, 220 ms ahead. The change 100 ms later
  // joins it, with 120 ms still to go.
  update(R"({"bookRuby": true, "bookFontSize": 44})");
  EXPECT_EQ(state->reader.reseek_at, now + 220);
  advance(100);
  update(R"({"bookSpacing": 0.2})");
  EXPECT_EQ(state->reader.reseek_at, now + 220) << "a pending re-layout is not postponed";
}

TEST_F(SettingsChangesTest, ThreeChangesWithin40MsGiveOneStatePush) {
  // A push is built only for an existing manager window, so one has to be registered first.
  desktop.windows["manager"] = {};
  update(R"({"fontSize": 20})");
  advance(10);
  update(R"({"fontSize": 21})");
  advance(10);
  conductor::snooze(*state, parse("5"));
  // The changes fall at 0, 10 and 20 ms and the first one sets the push for 40 ms. This step
  // reaches 39 ms, the next one 40.
  advance(19);
  EXPECT_EQ(desktop.state_pushes(), 0u);
  advance(1);
  EXPECT_EQ(desktop.state_pushes(), 1u);
  const auto pushes = desktop.on_channel("zv:event");
  // The snapshot is built when the push goes out, so it holds the last font size, 21, and the
  // snooze that came after it.
  const Json& snapshot = pushes.back().payload["state"];
  EXPECT_EQ(snapshot["settings"]["fontSize"], 21);
  EXPECT_EQ(snapshot["status"]["state"], "snoozed");
  advance(1000);
  EXPECT_EQ(desktop.state_pushes(), 1u);
}

TEST_F(SettingsChangesTest, StartAtLoginFollowsItsSettingOnlyWhenItChanges) {
  std::vector<bool> applied;
  state->desktop.apply_login_item = [&](bool wanted) { applied.push_back(wanted); };
  update(R"({"launchAtLogin": true})");
  // The value is repeated beside a real change of another key, which must not apply the login item
  // a second time.
  update(R"({"launchAtLogin": true, "intervalSec": 30})");
  update(R"({"launchAtLogin": false})");
  EXPECT_EQ(applied, (std::vector<bool>{true, false}));
}

TEST_F(SettingsChangesTest, WithoutAManagerWindowNoPushIsBuilt) {
  update(R"({"fontSize": 20})");
  advance(40);
  // The timer has run out and the push was dropped at that point; it is not kept for a window that
  // opens later.
  EXPECT_FALSE(armed(Kind::StatePush));
  EXPECT_EQ(desktop.state_pushes(), 0u);
}

TEST(SettingsChangedKeys, InSettingsOrderByValueAndKind) {
  const Json before = parse(R"({"a": 1, "b": "x", "c": [1], "d": true})");
  EXPECT_EQ(conductor::changed_keys(before, parse(R"({"d": true, "c": [1], "b": "x", "a": 1})")),
            std::vector<std::string>{});
  // The keys come in the order of `before`. "a" counts because 1 and 1.0 differ in kind, "b"
  // because its value differs, and "c" because it is missing. A different key order alone, as in
  // the check above, is no change.
  EXPECT_EQ(conductor::changed_keys(before, parse(R"({"a": 1.0, "b": "y", "d": true})")),
            (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace zorvane::testing
