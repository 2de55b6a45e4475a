/*
 * Follows a card from being reported as shown to being marked familiar, and checks what each step
 * leaves behind in the state. record_card_shown raises the card's progress and today's count,
 * remembers the card as last shown and schedules the save and the tray refresh. familiar_shortcut
 * relies on that memory to choose the card to mark, and keeps one undo for the next press.
 * on_card_part_shown crosses off pending parts and can pull a refused pacing tick forward. The
 * rules for automatic speech and for shortening notices are tested as plain functions without
 * state.
 */
#include "display/exposure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "display/touchbar_link.hpp"
#include "engine_fixture.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::engine {
namespace {

namespace library = zv_core::library;
using std::chrono::milliseconds;
using testing::EngineFixture;

class ExposureTest : public EngineFixture {
 protected:
  ExposureTest() {
    add_deck("d", {"a", "b", "c"});
    add_window(1, 1000);
  }
  // Both lines are needed: unless the Touch Bar's status is ok, a target of both falls back to the
  // screen alone.
  void use_both_targets() {
    state->touchbar.status = touchbar::TouchBarStatus::ok;
    state->settings.target = "both";
  }
  int64_t shown_today() const { return library::today_counts(state->library).shown; }
  // Texts in the order they were emitted, from the start of the test or the last clearing of
  // desktop.emitted.
  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const auto& emit : desktop.on_channel("overlay:notice"))
      texts.push_back(emit.payload["text"].get<std::string>());
    return texts;
  }
};

TEST_F(ExposureTest, CountsSeenPoolLastAndTodayThenSavesIn5Seconds) {
  set_progress("b", {2, 4, 0, 1, 2, 9e12});
  record_card_shown(*state, "a", false);
  record_card_shown(*state, "b", false);

  const double now = static_cast<double>(clock->epoch_ms());
  // The card had no record, so one is created in state 0 with SEEN and POOL at 1 and LAST at the
  // clock's time. For b, already in state 2, SEEN goes from 4 to 5 and LAST from 1 to now, while
  // POOL stays 0 and the last two fields are untouched.
  EXPECT_EQ(*progress("a"), (library::CardProgress{0, 1, 1, now, 0, 0}));
  EXPECT_EQ(*progress("b"), (library::CardProgress{2, 5, 0, now, 2, 9e12}))
      << "a familiar card gains SEEN and LAST but no POOL, and stays familiar";
  EXPECT_EQ(shown_today(), 2);
  EXPECT_EQ(progress_save_in(), kShownSaveMs);
}

TEST_F(ExposureTest, SameCardFromBothTargetsCountsOnceWithin3Seconds) {
  struct Case {
    const char* what;
    bool both;
    int64_t gap_ms;
    double seen;
  };
  // Reports 2999 ms apart merge into one exposure; at 3000 ms the second counts anew. Merging
  // applies only while both targets are in use, so with the screen alone two reports 100 ms apart
  // are two exposures.
  const Case cases[] = {
      {"overlay then Touch Bar 2999 ms later", true, 2999, 1},
      {"3000 ms apart", true, 3000, 2},
      {"screen target: every report counts", false, 100, 2},
  };
  for (const Case& c : cases) {
    // The counts have to start from zero, and a last_shown left by the case before could swallow
    // this case's first report.
    state->library.progress.cards.clear();
    state->library.progress.daily.clear();
    state->cycle.last_shown.reset();
    state->touchbar.status = touchbar::TouchBarStatus::none;
    state->settings.target = "screen";
    if (c.both) use_both_targets();
    record_card_shown(*state, "a", false);
    clock->advance(milliseconds(c.gap_ms));
    // With both targets in use the second report comes from the Touch Bar; otherwise the screen
    // reports again.
    record_card_shown(*state, "a", c.both);
    EXPECT_EQ((*progress("a"))[library::SEEN], c.seen) << c.what;
    EXPECT_EQ(shown_today(), c.seen) << c.what;
  }
}

TEST_F(ExposureTest, TickPushAtMostEvery1501Ms) {
  record_card_shown(*state, "a", false);
  clock->advance(milliseconds(1000));
  record_card_shown(*state, "b", false);
  // 1000 + 501 = 1501 ms after the first push, so the third card may push again. The second came
  // too early, yet its exposure is not lost: the next push carries the total of 3.
  clock->advance(milliseconds(501));
  record_card_shown(*state, "c", false);

  const auto ticks = desktop.on_channel("zv:event");
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].label, "manager");
  EXPECT_EQ(zv_core::json::to_compact(ticks[0].payload),
            R"({"type":"tick","today":{"shown":1,"familiar":0}})");
  EXPECT_EQ(zv_core::json::to_compact(ticks[1].payload["today"]), R"({"shown":3,"familiar":0})");
}

// The tray's "今天已飘过 N 次" follows every card; cards shown while a refresh is pending share it.
TEST_F(ExposureTest, EveryCountedCardRefreshesTheTrayOnce) {
  const auto tray = timers::TimerKind::plain(timers::Kind::TrayRefresh);
  record_card_shown(*state, "a", false);
  EXPECT_TRUE(timers::is_armed(state->timers, tray));
  const auto deadline = state->timers.deadlines.at(tray);
  clock->advance(milliseconds(100));
  record_card_shown(*state, "b", false);
  EXPECT_EQ(state->timers.deadlines.at(tray), deadline);
  // Leaves the table as it is once the refresh has run, with nothing armed, so the next card has
  // to arm the timer again.
  timers::cancel_timer(state->timers, tray);
  record_card_shown(*state, "c", false);
  EXPECT_TRUE(timers::is_armed(state->timers, tray));
}

TEST_F(ExposureTest, AnUnknownCardOnlyConfirmsTheLastCard) {
  state->cycle.last_card.emplace().id = "gone";
  record_card_shown(*state, "gone", false);
  // The display did show the card, so the last card is confirmed even though the library no longer
  // has it. Counting it would create a progress record for a card that does not exist.
  EXPECT_TRUE(state->cycle.last_card->shown);
  EXPECT_FALSE(state->cycle.last_shown);
  EXPECT_TRUE(state->library.progress.cards.empty());
  EXPECT_FALSE(state->library.progress_store.dirty);
}

TEST_F(ExposureTest, OnlyTheTargetInUseConfirmsTheLastCard) {
  state->cycle.last_card.emplace().id = "a";
  record_card_shown(*state, "a", true);
  EXPECT_FALSE(state->cycle.last_card->shown);
  EXPECT_EQ((*progress("a"))[library::SEEN], 1) << "the exposure still counts";
  record_card_shown(*state, "a", false);
  EXPECT_TRUE(state->cycle.last_card->shown);
}

TEST_F(ExposureTest, AnotherCardShownEmptiesTheFamiliarUndo) {
  state->cycle.familiar_undo = FamiliarUndo{"a", std::nullopt};
  record_card_shown(*state, "a", false);
  // Showing the marked card itself again keeps the undo; only a different card empties it.
  EXPECT_TRUE(state->cycle.familiar_undo);
  record_card_shown(*state, "b", false);
  EXPECT_FALSE(state->cycle.familiar_undo);
}

TEST_F(ExposureTest, APendingPartPullsTheRefusedTickForward) {
  struct Case {
    const char* what;
    std::string id;
    std::string part;
    bool from_touchbar;
    bool refused;
    bool quitting;
    std::vector<std::string> parts_after;
    bool pulled;
  };
  // A pull needs three things together: the part was still pending on the last card, the tick was
  // refused, and no quit is under way. Crossing off the part does not depend on the last two, so
  // parts_after is {"word"} there as well.
  const Case cases[] = {
      {"a pending part", "a", "back", false, true, false, {"word"}, true},
      {"a part not pending", "a", "example", false, true, false, {"word", "back"}, false},
      {"another card", "b", "back", false, true, false, {"word", "back"}, false},
      {"the Touch Bar while the screen is the target",
       "a",
       "back",
       true,
       true,
       false,
       {"word", "back"},
       false},
      {"tick not refused", "a", "back", false, false, false, {"word"}, false},
      {"quitting", "a", "back", false, true, true, {"word"}, false},
  };
  for (const Case& c : cases) {
    // With no timer armed beforehand, a pull shows up as 300 ms and its absence as nullopt.
    state->timers.deadlines.clear();
    state->cycle.last_card = LastCard{"a", clock->epoch_ms(), 0, {"word", "back"}, true, false};
    state->cycle.tick_refused = c.refused;
    state->cycle.quitting = c.quitting;
    on_card_part_shown(*state, c.from_touchbar, c.id, c.part);
    EXPECT_EQ(state->cycle.last_card->parts, c.parts_after) << c.what;
    EXPECT_EQ(pacing_in(), c.pulled ? std::optional<int64_t>(300) : std::nullopt) << c.what;
  }
}

TEST(AutomaticSpeech, WhatEachPartSpeaks) {
  using speech::SpeechWhat;
  using Parts = std::optional<std::vector<std::string>>;
  const Parts parts = std::vector<std::string>{"word", "back"};
  zv_core::defaults::Settings settings;
  settings.speakBack = true;
  settings.speakExample = true;
  settings.speakExampleTranslation = true;

  auto word = automatic_speech(settings, "word", parts);
  ASSERT_TRUE(word);
  EXPECT_EQ(word->what, SpeechWhat::roles);
  EXPECT_EQ(word->roles, (std::vector<std::string>{"word"}));
  EXPECT_EQ(word->trigger, "word");
  EXPECT_EQ(word->expected, parts);
  EXPECT_TRUE(word->idle_start);

  // The back and the example now have no moment of their own on screen, so waiting for them would
  // leave them unspoken. The word's request takes them over, in the order word, back, example,
  // translation.
  settings.content = "front";
  settings.showExample = false;
  word = automatic_speech(settings, "word", parts);
  EXPECT_EQ(word->roles, (std::vector<std::string>{"word", "back", "example", "translation"}))
      << "parts that never come into view go with the word";

  const auto example = automatic_speech(settings, "example", parts);
  EXPECT_EQ(example->roles, (std::vector<std::string>{"example", "translation"}));
  EXPECT_EQ(example->expected, std::nullopt);
  EXPECT_FALSE(example->idle_start);

  EXPECT_FALSE(automatic_speech(settings, "cue", parts)) << "no cue without speakCue";
  settings.speakCue = true;
  const auto cue = automatic_speech(settings, "cue", parts);
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->what, SpeechWhat::cue);
  EXPECT_EQ(cue->expected, parts);
  EXPECT_TRUE(cue->idle_start);
  EXPECT_FALSE(automatic_speech(settings, "cue", std::nullopt)) << "no cue for an unknown card";
  // The first utterance for a card carries the expected parts and idle_start. With speakCue on
  // that is the cue, so the word after it leaves both unset.
  word = automatic_speech(settings, "word", parts);
  EXPECT_EQ(word->expected, std::nullopt) << "the cue announced the parts already";
  EXPECT_FALSE(word->idle_start);

  settings.speakBack = false;
  EXPECT_FALSE(automatic_speech(settings, "back", parts));
  EXPECT_FALSE(automatic_speech(settings, "note", parts));
}

class FamiliarTest : public ExposureTest {};

TEST_F(FamiliarTest, MarkSavesIn400MsAndStopsTheCardsSpeech) {
  // Speech must be running for this very card to show that marking stops it; the token then
  // returns to 0.
  state->speech.current_token = 1;
  state->speech.speaking_card = "a";
  EXPECT_TRUE(mark_card_familiar(*state, "a"));
  EXPECT_EQ((*progress("a"))[library::STATE], 2);
  EXPECT_EQ(library::today_counts(state->library).familiar, 1);
  EXPECT_EQ(progress_save_in(), kFamiliarSaveMs);
  EXPECT_EQ(state->speech.current_token, 0u);
  EXPECT_FALSE(state->library.export_pending) << "taken by the scheduled copy";
}

TEST_F(FamiliarTest, AlreadyFamiliarOrUnknownChangesAndSavesNothing) {
  set_progress("a", {2, 1, 0, 5, 1, 9e12});
  EXPECT_FALSE(mark_card_familiar(*state, "a"));
  EXPECT_FALSE(mark_card_familiar(*state, "nowhere"));
  EXPECT_FALSE(state->library.progress_store.dirty);
  EXPECT_EQ(progress("nowhere"), nullptr);
}

TEST_F(FamiliarTest, ShortcutMarksTakesBackAndMarksAgain) {
  set_progress("a", {1, 3, 3, 5, 0, 0});
  const library::CardProgress before = *progress("a");
  record_card_shown(*state, "a", false);
  const library::CardProgress shown = *progress("a");
  // One millisecond below the 60 s after which the shortcut no longer takes the last shown card.
  clock->advance(milliseconds(59'999));

  familiar_shortcut(*state);
  EXPECT_EQ((*progress("a"))[library::STATE], 2);
  ASSERT_TRUE(state->cycle.familiar_undo);
  EXPECT_EQ(state->cycle.familiar_undo->earlier, shown);
  const auto dismissed = desktop.on_channel("overlay:dismiss");
  ASSERT_EQ(dismissed.size(), 1u);
  EXPECT_EQ(zv_core::json::to_compact(dismissed[0].payload), R"({"id":"a"})");

  familiar_shortcut(*state);
  // The undo returns to the record as it was just before the mark, not before the showing, so the
  // exposure stays counted.
  EXPECT_EQ(*progress("a"), shown);
  EXPECT_FALSE(state->cycle.familiar_undo);
  EXPECT_EQ(library::today_counts(state->library).familiar, 0);

  familiar_shortcut(*state);
  EXPECT_EQ((*progress("a"))[library::STATE], 2);
  EXPECT_EQ(notices(), (std::vector<std::string>{"已眼熟：front a\u3000再按一次撤销",
                                                 "已撤销：front a 还是未眼熟",
                                                 "已眼熟：front a\u3000再按一次撤销"}));
  // Guards the comparison with shown above: had the showing changed nothing, restoring the wrong
  // record would go unnoticed.
  EXPECT_NE(before, shown);
}

TEST_F(FamiliarTest, UndoOfACardWithoutRecordLeavesNoRecord) {
  // Set directly instead of through record_card_shown, which would have given b a record. The undo
  // then holds no earlier record, and taking the mark back has to erase the one the mark created.
  state->cycle.last_shown = LastShown{"b", clock->epoch_ms()};
  familiar_shortcut(*state);
  ASSERT_NE(progress("b"), nullptr);
  familiar_shortcut(*state);
  EXPECT_EQ(progress("b"), nullptr);
}

TEST_F(FamiliarTest, ShortcutWithNothingToMark) {
  struct Case {
    const char* what;
    std::optional<LastShown> last_shown;
  };
  const int64_t now = clock->epoch_ms();
  // Exactly 60'000 ms is already too long ago, where 59'999 still works. A card deleted in the
  // meantime gets the same notice and no record.
  const Case cases[] = {
      {"nothing shown yet", std::nullopt},
      {"shown 60 s ago", LastShown{"a", now - 60'000}},
      {"card deleted meanwhile", LastShown{"deleted", now}},
  };
  for (const Case& c : cases) {
    desktop.emitted.clear();
    state->cycle.last_shown = c.last_shown;
    familiar_shortcut(*state);
    EXPECT_EQ(notices(), (std::vector<std::string>{"刚才没有弹幕飘过，没什么可标的"})) << c.what;
    EXPECT_TRUE(state->library.progress.cards.empty()) << c.what;
  }
}

TEST_F(FamiliarTest, ShortcutOnAnAlreadyFamiliarCardKeepsTheUndo) {
  set_progress("a", {2, 1, 0, 5, 1, 9e12});
  state->cycle.last_shown = LastShown{"a", clock->epoch_ms()};
  // An undo for a different card, so that an overwritten or emptied one would be noticed. The
  // press changed nothing on a, so c's mark can still be taken back.
  state->cycle.familiar_undo = FamiliarUndo{"c", std::nullopt};
  familiar_shortcut(*state);
  EXPECT_EQ(notices(), (std::vector<std::string>{"front a 已经是已眼熟了"}));
  ASSERT_TRUE(state->cycle.familiar_undo);
  EXPECT_EQ(state->cycle.familiar_undo->id, "c");
}

TEST(NoticeLabel, CutsAt24Utf16Units) {
  EXPECT_EQ(notice_label(std::string(24, 'x')), std::string(24, 'x'));
  // The ellipsis comes on top of the 24 units kept; a text of exactly 24 is left without one.
  EXPECT_EQ(notice_label(std::string(25, 'x')), std::string(24, 'x') + "…");
  // An emoji takes two units: one that would straddle the cap is left out whole.
  EXPECT_EQ(notice_label(std::string(23, 'x') + "😀y"), std::string(23, 'x') + "…");
}

}  // namespace
}  // namespace zorvane::engine
