// The overlay windows on the core thread with a fake shell: which windows exist for which
// displays, what the pages' messages change, where the band goes, what the cursor timer sends,
// how often a crashing page is rebuilt, and when the pages' grown process is renewed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "conductor/calls.hpp"
#include "conductor/quit.hpp"
#include "conductor/system_events.hpp"
#include "conductor/window_events.hpp"
#include "display/overlay_display.hpp"
#include "display/overlay_requests.hpp"
#include "display/overlay_windows.hpp"
#include "display/page_renewal.hpp"
#include "display/pick.hpp"
#include "engine_fixture.hpp"
#include "program/startup.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

using overlay::OverlayWindow;
using timers::Kind;
using timers::TimerKind;
using zv_core::Json;

// The work area leaves out a strip 30 high at the top, so {x, 30, 1000, 770} ends at 800 as the
// frame does. The window frames and page coordinates expected below are measured from it, not from
// the frame.
mac::DisplayInfo display(uint32_t number, double x, bool primary) {
  mac::DisplayInfo info;
  info.display_number = number;
  info.frame = {x, 0, 1000, 800};
  info.visible_frame = {x, 30, 1000, 770};
  info.primary = primary;
  return info;
}

// Two displays side by side: 7 is primary and covers x 0 to 1000, 9 starts at x 1000. A test edits
// `displays` or the settings and then calls a sync, because nothing here reacts to the edit by
// itself.
class OverlayWindowsTest : public EngineFixture {
 protected:
  OverlayWindowsTest() {
    // A display list makes a core run with a shell: sync builds and closes windows for it.
    state->desktop.list_displays = [this] { return displays; };
    state->settings.displays = "all";
    state->settings.hover = true;
  }

  // The wanted flag has to be set before the sync: without it the list of wanted displays is empty
  // and the sync builds nothing.
  void show_overlays() {
    state->overlay.overlays_wanted = true;
    overlay::sync_overlay_windows(*state);
  }
  void page(const std::string& label, const std::string& name, std::vector<Json> args = {}) {
    overlay::handle_overlay_channel(*state, label, name, args);
  }
  // Points into the engine's own list and is null when no record has the label. Ask again after a
  // sync instead of keeping the pointer, since a sync can remove the record.
  OverlayWindow* window(const std::string& label) {
    for (OverlayWindow& w : state->overlay.windows)
      if (w.label == label) return &w;
    return nullptr;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const OverlayWindow& w : state->overlay.windows)
      out.push_back(w.label);
    return out;
  }

  std::vector<mac::DisplayInfo> displays{display(7, 0, true), display(9, 1000, false)};
};

// The input puts 9 before 7, so the result {9, 7} shows that the given order is kept and {7} that
// the primary is found by its flag, not its place. The last two rows show that a missing wish or a
// running quit empties the list even with the setting at "all".
TEST_F(OverlayWindowsTest, WantedDisplaysFollowFlagsAndSetting) {
  const std::vector<mac::DisplayInfo> two{display(9, 1000, false), display(7, 0, true)};
  struct Case {
    std::string setting;
    bool wanted, closing;
    std::vector<uint32_t> numbers;
  };
  for (const Case& c : std::vector<Case>{{"all", true, false, {9, 7}},
                                         {"primary", true, false, {7}},
                                         {"all", false, false, {}},
                                         {"all", true, true, {}}}) {
    std::vector<uint32_t> numbers;
    for (const auto& d : overlay::wanted_displays(two, c.setting, c.wanted, c.closing))
      numbers.push_back(d.display_number);
    EXPECT_EQ(numbers, c.numbers) << c.setting << c.wanted << c.closing;
  }
}

TEST_F(OverlayWindowsTest, PrimaryThenAllAddsTheSecondWindowWithoutRebuildingTheFirst) {
  state->settings.displays = "primary";
  show_overlays();
  EXPECT_EQ(labels(), std::vector<std::string>{"overlay-7"});
  EXPECT_EQ(window("overlay-7")->frame, (mac::ScreenRect{0, 30, 1000, 770}));
  state->settings.displays = "all";
  overlay::sync_overlay_windows(*state);
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  EXPECT_EQ(desktop.built_labels(), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  EXPECT_TRUE(desktop.labels("close").empty());
  // A moved display moves its window instead of rebuilding it.
  displays[1].visible_frame = {2000, 0, 800, 600};
  overlay::sync_overlay_windows(*state);
  EXPECT_EQ(desktop.windows["overlay-9"].frame, (mac::ScreenRect{2000, 0, 800, 600}));
  EXPECT_EQ(desktop.built.size(), 2u);
}

// Quitting closes every overlay window and none is built again, whatever asks for a sync.
TEST_F(OverlayWindowsTest, QuitClosesEveryOverlayWindowForGood) {
  show_overlays();
  ASSERT_EQ(labels().size(), 2u);
  conductor::quit_app(*state);
  EXPECT_TRUE(state->overlay.windows.empty());
  EXPECT_EQ(desktop.labels("close"), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  // Raising the flag again by hand makes the quit the one thing left that can stop a build.
  state->overlay.overlays_wanted = true;
  overlay::sync_overlay_windows(*state);
  EXPECT_TRUE(state->overlay.windows.empty());
  EXPECT_EQ(desktop.built.size(), 2u);
}

// Losing a display has to clean up after a page that can no longer report: its items will never
// send `gone` and its hover card will never send `hover-end`, so the sync has to see to both.
TEST_F(OverlayWindowsTest, UnpluggedDisplayClosesItsWindowDismissesItsHoverCardAndEndsItsItems) {
  show_overlays();
  page("overlay-9", "ready");
  page("overlay-9", "shown", {Json("c1")});
  // Set by hand, as no spawn has run. The page reported c1 as shown and never as gone, so the flag
  // checked at the end can come from closing the window alone.
  state->cycle.last_card = engine::LastCard{"c1", 0, 0, {}, true, false};
  overlay::HoverCard hover;
  hover.card_id = "c1";
  hover.window_label = "overlay-9";
  state->overlay.hover_card = hover;
  displays.pop_back();
  overlay::sync_overlay_windows(*state);
  EXPECT_EQ(labels(), std::vector<std::string>{"overlay-7"});
  EXPECT_EQ(desktop.labels("close"), std::vector<std::string>{"overlay-9"});
  EXPECT_FALSE(state->overlay.hover_card.has_value());
  EXPECT_TRUE(state->cycle.last_card->gone);
}

TEST_F(OverlayWindowsTest, NoWindowAfterQuitStartsAndAFailedEnumerationClosesAll) {
  desktop.build_error = "no luck";
  show_overlays();
  EXPECT_TRUE(labels().empty());  // logged and skipped; the next sync tries again
  desktop.build_error.reset();
  overlay::sync_overlay_windows(*state);
  EXPECT_EQ(labels().size(), 2u);
  displays.clear();
  overlay::sync_overlay_windows(*state);
  EXPECT_TRUE(labels().empty());
  EXPECT_EQ(state->overlay.display_cache.size(), 2u);  // the cache keeps the last good list
  // With both displays back, the quitting flag is the one reason left for building nothing.
  displays = state->overlay.display_cache;
  state->quitting = true;
  overlay::sync_overlay_windows(*state);
  EXPECT_TRUE(labels().empty());
}

TEST_F(OverlayWindowsTest, PageMessagesCountItemsAndReachTheEngine) {
  add_deck("d", {"c1", "c2"});
  show_overlays();
  page("overlay-7", "ready");
  EXPECT_TRUE(window("overlay-7")->ready);
  // Becoming ready is what triggers the settings, the environment and the show; the other window
  // has not reported and gets none of them.
  ASSERT_EQ(desktop.on_channel("overlay:settings").size(), 1u);
  EXPECT_EQ(desktop.on_channel("overlay:settings")[0].payload["displays"], "all");
  ASSERT_EQ(desktop.on_channel("overlay:env").size(), 1u);
  EXPECT_EQ(desktop.on_channel("overlay:env")[0].payload, Json({{"keyLabels", Json::object()}}));
  EXPECT_EQ(desktop.labels("show"), std::vector<std::string>{"overlay-7"});

  page("overlay-7", "shown", {Json("c1")});
  page("overlay-7", "shown", {Json("c1")});
  // A count for each card id, not a flag: the same card can fly twice in one window and then needs
  // two `gone` messages.
  EXPECT_EQ(window("overlay-7")->flying.at("c1"), 2u);
  EXPECT_EQ(state->cycle.last_shown->id, "c1");
  page("overlay-7", "gone", {Json("c1")});
  page("overlay-7", "gone", {Json("nope")});  // changes no count
  EXPECT_EQ(window("overlay-7")->flying, (std::map<std::string, uint64_t>{{"c1", 1}}));
  page("overlay-7", "gone", {Json("c1")});
  // At zero the entry is removed, so an empty map means that nothing flies in the window.
  EXPECT_TRUE(window("overlay-7")->flying.empty());

  // Strangers and mistyped arguments change nothing.
  for (const std::string label : {"manager", "overlay-3", "card"})
    page(label, "shown", {Json("c2")});
  // c2 is in the deck, so in the loop above the sender alone is what makes the message void;
  // overlay-3 has the right form of label but no window. Here the sender is good and the argument
  // is a number, then absent.
  page("overlay-7", "shown", {Json(5)});
  page("overlay-7", "shown");
  EXPECT_EQ(overlay::count_flying_items(*state), 0u);
  EXPECT_EQ(state->cycle.last_shown->id, "c1");
}

TEST_F(OverlayWindowsTest, HoverEndDismissesOnlyTheSendersHoverCard) {
  show_overlays();
  overlay::HoverCard hover;
  hover.card_id = "c1";
  hover.window_label = "overlay-7";
  state->overlay.hover_card = hover;
  // The sender's label is compared with the card's window_label. A `hover-end` from another window
  // must not close a card the user is still on.
  page("overlay-9", "hover-end");
  EXPECT_TRUE(state->overlay.hover_card.has_value());
  page("overlay-7", "hover-end");
  EXPECT_FALSE(state->overlay.hover_card.has_value());
}

TEST_F(OverlayWindowsTest, BandGoesToTheFirstReadyWindowThenMovesToThePrimaryOne) {
  show_overlays();
  EXPECT_FALSE(state->overlay.band_window.has_value());
  page("overlay-9", "ready");
  EXPECT_EQ(state->overlay.band_window, "overlay-9");
  page("overlay-7", "ready");
  // Display 7 is primary, so its window takes the band from overlay-9 as soon as it is ready.
  EXPECT_EQ(state->overlay.band_window, "overlay-7");
  const auto book = desktop.on_channel("overlay:book");
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].label, "overlay-9");
  // The window that lost the band is told to drop it; without this message two pages could show a
  // band.
  EXPECT_EQ(book[0].payload, (Json{{"active", false}}));
  // Closed by display number, not by label. The band falls back to the ready window that is left.
  overlay::close_overlay_window(*state, 7);
  EXPECT_EQ(state->overlay.band_window, "overlay-9");
}

TEST_F(OverlayWindowsTest, CursorIsSentOnlyWhenItMovesAndNullOnceWhenItLeaves) {
  const TimerKind tick = TimerKind::plain(Kind::CursorTrack);
  state->settings.hover = false;
  show_overlays();
  EXPECT_FALSE(state->overlay.cursor_tracking);
  state->settings.hover = true;
  overlay::update_cursor_tracking(*state);
  // Switching tracking on arms a tick in 50 ms although nothing is on screen yet; the tick itself
  // decides whether there is something to hover.
  EXPECT_EQ(armed_in(tick), 50);
  page("overlay-7", "ready");
  page("overlay-9", "ready");
  add_deck("d", {"c1"});
  // One card in flight anywhere keeps the ticks going, and overlay-7 is sent the cursor too
  // although the card is on overlay-9.
  page("overlay-9", "shown", {Json("c1")});

  auto cursor_sends = [&] {
    std::vector<std::string> out;
    for (const Emitted& e : desktop.on_channel("overlay:cursor"))
      out.push_back(e.label + " " + zv_core::json::to_compact(e.payload));
    desktop.emitted.clear();
    return out;
  };
  desktop.mouse = {100, 40};
  overlay::track_cursor(*state);
  // Page coordinates are relative to the window: y 40 minus the frame's top of 30 gives 10.
  EXPECT_EQ(cursor_sends(), std::vector<std::string>{"overlay-7 {\"x\":100,\"y\":10}"});
  overlay::track_cursor(*state);
  EXPECT_TRUE(cursor_sends().empty());
  // 1500 - 1000 = 500 and 100 - 30 = 70 in overlay-9. The window just left hears null first, then
  // the new one gets its position.
  desktop.mouse = {1500, 100};
  overlay::track_cursor(*state);
  EXPECT_EQ(cursor_sends(),
            (std::vector<std::string>{"overlay-7 null", "overlay-9 {\"x\":500,\"y\":70}"}));
  // Outside both windows. Three ticks, one of them after a move, send a single null: with no
  // window under the cursor a change of position is not news.
  desktop.mouse = {5000, 5000};
  overlay::track_cursor(*state);
  overlay::track_cursor(*state);
  desktop.mouse = {5001, 5000};
  overlay::track_cursor(*state);
  EXPECT_EQ(cursor_sends(), std::vector<std::string>{"overlay-9 null"});
  EXPECT_EQ(armed_in(tick), 50);

  state->overlay.overlays_wanted = false;
  // With the overlays unwanted, tracking has to end along with the windows: the flag is cleared
  // and the timer taken off the table.
  overlay::sync_overlay_windows(*state);
  EXPECT_FALSE(state->overlay.cursor_tracking);
  EXPECT_FALSE(armed_in(tick).has_value());
}

TEST_F(OverlayWindowsTest, ThePointerIsReadOnlyWhileSomethingCanBeHovered) {
  const TimerKind tick = TimerKind::plain(Kind::CursorTrack);
  int reads = 0;
  state->desktop.mouse_location = [&] {
    ++reads;
    return desktop.mouse;
  };
  add_deck("d", {"c1"});
  show_overlays();
  page("overlay-7", "ready");
  desktop.mouse = {100, 40};
  // Nothing on screen: no pointer read, and the timer rests.
  overlay::track_cursor(*state);
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(armed_in(tick).has_value());
  overlay::wake_cursor_tracking(*state);
  EXPECT_FALSE(armed_in(tick).has_value()) << "woken with nothing to hover";

  // A card comes on screen: the next tick is due at once and reads the pointer every 50 ms.
  page("overlay-7", "shown", {Json("c1")});
  // The `shown` message itself wakes the timer. A delay of 0 spares the first hover the wait of up
  // to 50 ms.
  EXPECT_EQ(armed_in(tick), 0);
  overlay::track_cursor(*state);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(armed_in(tick), 50);
  ASSERT_EQ(desktop.on_channel("overlay:cursor").size(), 1u);

  // Gone again: the page hears the cursor left, and the reads stop.
  page("overlay-7", "gone", {Json("c1")});
  desktop.emitted.clear();
  overlay::track_cursor(*state);
  // The null goes out without a look at the pointer: with nothing to hover, its position does not
  // matter.
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(armed_in(tick).has_value());
  ASSERT_EQ(desktop.on_channel("overlay:cursor").size(), 1u);
  EXPECT_TRUE(desktop.on_channel("overlay:cursor")[0].payload.is_null());

  // An open card window and a reading band are hovered too: each wakes the timer.
  state->overlay.hover_card.emplace();
  overlay::wake_cursor_tracking(*state);
  EXPECT_EQ(armed_in(tick), 0);
  overlay::track_cursor(*state);
  EXPECT_EQ(reads, 2);
  state->overlay.hover_card.reset();
  overlay::track_cursor(*state);
  EXPECT_FALSE(armed_in(tick).has_value());
  state->reader.state = zv_core::reader::ReaderState::playing;
  ASSERT_EQ(state->overlay.band_window, "overlay-7");
  overlay::wake_cursor_tracking(*state);
  EXPECT_EQ(armed_in(tick), 0);
  overlay::track_cursor(*state);
  EXPECT_EQ(reads, 3);
}

TEST_F(OverlayWindowsTest, CrashingPageIsRebuiltAtMostThreeTimesAMinute) {
  const TimerKind sync = TimerKind::plain(Kind::OverlaySync);
  displays.pop_back();
  show_overlays();
  // A crash takes two steps: the ended page makes the engine close the window, and the destroyed
  // event that follows is what builds it again or puts that off.
  auto crash = [&] {
    conductor::handle_page_ended(*state, "overlay-7");
    conductor::on_window_destroyed(*state, "overlay-7");  // the shell's event after the close
  };
  for (int i = 0; i < 3; ++i) {
    crash();
    clock->advance(std::chrono::seconds(10));
  }
  // The first build and three rebuilds, after crashes at 0, 10 and 20 seconds.
  EXPECT_EQ(desktop.built.size(), 4u);
  EXPECT_EQ(labels(), std::vector<std::string>{"overlay-7"});
  crash();  // the fourth within a minute waits until the first is a minute old
  EXPECT_TRUE(labels().empty());
  // The clock stands at 30 seconds and the first crash leaves the minute at 60, so 60 - 30 = 30
  // seconds are left.
  EXPECT_EQ(armed_in(sync), 30'000);
  clock->advance(std::chrono::seconds(30));
  // Called by hand in place of the timer. The crash at 0 no longer counts, so the fifth build goes
  // through.
  overlay::sync_overlay_windows(*state);
  EXPECT_EQ(labels(), std::vector<std::string>{"overlay-7"});
  EXPECT_EQ(desktop.built.size(), 5u);
}

TEST_F(OverlayWindowsTest, EndedPageIsHandledByItsWindowKind) {
  show_overlays();
  desktop.windows["manager"] = {};
  conductor::handle_page_ended(*state, "manager");
  // The manager is reloaded in its window, while an overlay window is closed and built anew.
  EXPECT_EQ(desktop.labels("reload"), std::vector<std::string>{"manager"});
  conductor::handle_page_ended(*state, "overlay-4");  // no such window: nothing to close
  EXPECT_TRUE(desktop.labels("close").empty());
  conductor::handle_page_ended(*state, "overlay-9");
  EXPECT_EQ(desktop.labels("close"), std::vector<std::string>{"overlay-9"});
  // The record stays until the shell reports the window destroyed, which builds it again.
  EXPECT_EQ(labels().size(), 2u);
  conductor::on_window_destroyed(*state, "overlay-9");
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  EXPECT_EQ(desktop.built_labels().back(), "overlay-9");
  EXPECT_EQ(desktop.built.size(), 3u);
  EXPECT_EQ(desktop.labels("reload").size(), 1u);

  // Quitting ends every page: none is reloaded or closed for it.
  state->quitting = true;
  conductor::handle_page_ended(*state, "manager");
  conductor::handle_page_ended(*state, "overlay-9");
  EXPECT_EQ(desktop.labels("reload").size(), 1u);
  EXPECT_EQ(desktop.labels("close").size(), 1u);
}

TEST_F(OverlayWindowsTest, LateDestroyedEventLeavesTheWindowBuiltSinceAlone) {
  show_overlays();
  state->settings.displays = "primary";
  overlay::sync_overlay_windows(*state);  // closes overlay-9; its destroyed event is still coming
  state->settings.displays = "all";
  overlay::sync_overlay_windows(*state);
  // The old and the new overlay-9 share one label, and the event carries nothing but the label.
  // Taken for the new window's end, it would drop a live record and build a fourth window.
  conductor::on_window_destroyed(*state, "overlay-9");
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  EXPECT_EQ(desktop.built.size(), 3u);
}

TEST_F(OverlayWindowsTest, ScreenChangeSyncsThreeHundredMillisecondsLater) {
  conductor::on_system_notification(*state,
                                    static_cast<uint8_t>(program::SystemNotice::screens_changed));
  EXPECT_EQ(armed_in(TimerKind::plain(Kind::OverlaySync)), 300);
  conductor::on_system_notification(*state, static_cast<uint8_t>(program::SystemNotice::did_wake));
  EXPECT_EQ(armed_in(TimerKind::plain(Kind::OverlaySync)), 300);
}

// Readings one a minute, each run of them by one process at one size.
struct Readings {
  int count;
  int pid;
  uint64_t mib;
};

// The cases follow one rule: in each process the first ten readings are warm-up, the five after
// them settle a size, and the lowest of the last five is measured against it. Growth must exceed
// 64 MiB: 165 - 100 = 65 is due, 164 - 100 = 64 is not. One reading of 120 among 300s gives 120 -
// 100 = 20. In the second process 260 - 200 = 60 stays under the limit, while 265 - 200 = 65
// passes it.
TEST(PageMemoryReadings, GrowthIsTheFloorOfWarmReadingsOverTheSettledOne) {
  struct Case {
    const char* what;
    std::vector<Readings> readings;
    bool due;
  };
  const Case cases[] = {
      {"settled at 100, then five readings at 165", {{15, 1, 100}, {5, 1, 165}}, true},
      {"grown by exactly the limit", {{15, 1, 100}, {5, 1, 164}}, false},
      {"one low reading among five keeps the floor down",
       {{15, 1, 100}, {4, 1, 300}, {1, 1, 120}},
       false},
      {"fewer than five readings since the warm-up", {{10, 1, 100}, {4, 1, 500}}, false},
      {"the small size of the warm-up does not settle it",
       {{10, 1, 40}, {5, 1, 100}, {5, 1, 150}},
       false},
      {"a new process warms up and settles afresh",
       {{15, 1, 100}, {10, 2, 500}, {5, 2, 200}, {5, 2, 260}},
       false},
      {"and outgrows its own settled size", {{15, 1, 100}, {15, 2, 200}, {5, 2, 265}}, true},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because the renewal carries the earlier readings from call to call.
    overlay::PageRenewal renewal;
    renewal.growth_limit = uint64_t{64} << 20;
    zv_core::store::Instant now{};
    bool due = false;
    for (const Readings& run : c.readings)
      for (int i = 0; i < run.count; ++i) {
        due = overlay::note_page_memory(renewal, now, {run.pid, run.mib << 20});
        now += std::chrono::minutes(1);
      }
    EXPECT_EQ(due, c.due) << c.what;
  }
}

// Drives the memory readings minute by minute through the engine's own tick. When a test starts,
// the process has settled at 100 MiB, will report 200 from then on, and has c1 flying in overlay-9
// while overlay-7 is idle, so a test can tell a window in use from one that may go.
class PageRenewalTest : public OverlayWindowsTest {
 protected:
  PageRenewalTest() {
    state->desktop.shared_page_memory = [this] {
      // The pid stays 41 even after a renewal, so nothing but the renewal itself can make the
      // readings start afresh in these tests.
      return desktop::PageProcessMemory{41, process_mib << 20};
    };
    state->cycle.display_shown = true;
    show_overlays();
    // Settled at 100 MiB; `grow` takes it past the limit.
    for (int i = 0; i < 15; ++i)
      minute();
    process_mib = 200;
    page("overlay-9", "ready");
    page("overlay-9", "shown", {Json("c1")});
  }
  // Five readings at the new size, the number the floor needs: after four, an old reading of 100
  // would still hold it down.
  void grow() {
    for (int i = 0; i < 5; ++i)
      minute();
  }
  void minute() { fire_after(std::chrono::minutes(1)); }
  // As the loop does: the key leaves the table before its handler runs.
  void fire_after(std::chrono::milliseconds wait) {
    clock->advance(wait);
    // Left in the table, the old entry would make a tick that arms nothing look as if it had armed
    // the timer again.
    timers::cancel_timer(state->timers, renewal_key);
    overlay::page_renewal_tick(*state);
  }
  // Two steps, in this order: the reader goes off first, then follow_reading is told and finds no
  // book holding the renewal back.
  void end_book() {
    state->reader.state = zv_core::reader::ReaderState::off;
    conductor::follow_reading(*state, zv_core::reader::CardsUpdate{false, true});
  }
  // Opens the card window in the fake shell as well, so that closing it leaves a trace, and ties
  // the hover card to the window its card flies in.
  void hover_on(const std::string& label) {
    desktop.windows[overlay::kCardLabel] = {};
    overlay::HoverCard hover;
    hover.card_id = "c1";
    hover.window_label = label;
    state->overlay.hover_card = hover;
  }
  // The shell's side of labels(): what is open, not what the engine has on record. The handover
  // tests compare both, as a window forgotten by the engine could still be open.
  std::vector<std::string> open_overlay_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, window] : desktop.windows)
      if (desktop::is_overlay_label(label)) out.push_back(label);
    return out;
  }

  static constexpr int64_t kReadMs = overlay::kPageReadEveryMs;
  const TimerKind renewal_key = TimerKind::plain(Kind::PageRenewal);
  uint64_t process_mib = 100;
};

// On a desktop that cannot start a second page process, a grown one holds no card back: the
// cards go on at their pace, and the process is renewed when the display hides, where none
// would fly anyway.
TEST_F(PageRenewalTest, GrownProcessIsRenewedWhenTheDisplayHidesAndNoLaunchWaitsForIt) {
  state->desktop.start_page_process = nullptr;
  grow();
  desktop.windows[overlay::kCardLabel] = {};
  ASSERT_TRUE(state->overlay.renewal.due);
  EXPECT_FALSE(armed_in(renewal_key)) << "a process found grown is read no more";
  add_deck("d", {"c2"});
  draws = {0, 0, 0, 0, 0.5};
  engine::pacing_tick(*state);
  EXPECT_EQ(desktop.on_channel("overlay:spawn").size(), 1u) << "the renewal held a card back";
  EXPECT_TRUE(desktop.labels("close").empty()) << "a card in flight was cut short";

  desktop.built.clear();
  overlay::set_display_shown(*state, false);
  EXPECT_EQ(desktop.labels("close"), (std::vector<std::string>{"overlay-7", "overlay-9", "card"}));
  // Nothing is built while the display is hidden. Showing it again builds the windows under their
  // plain labels, since no old ones are left to clash with.
  EXPECT_TRUE(desktop.built.empty());
  EXPECT_FALSE(state->overlay.renewal.due);
  EXPECT_EQ(state->overlay.renewal.renewals, 1u);
  overlay::set_display_shown(*state, true);
  EXPECT_EQ(desktop.built_labels(), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  EXPECT_EQ(armed_in(renewal_key), kReadMs);
}

TEST_F(PageRenewalTest, ABookOnTheBandKeepsTheGrownProcessUntilItLeavesWithNothingUnderWay) {
  state->reader.state = zv_core::reader::ReaderState::playing;
  grow();
  EXPECT_TRUE(state->overlay.renewal.due);
  EXPECT_TRUE(desktop.labels("close").empty());
  EXPECT_EQ(desktop.page_processes_started, 0u);

  page("overlay-9", "gone", {Json("c1")});
  EXPECT_EQ(state->overlay.renewal.renewals, 0u) << "renewed under the book";
  desktop.built.clear();
  end_book();
  EXPECT_EQ(state->overlay.renewal.renewals, 1u);
  EXPECT_EQ(desktop.labels("close"), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  // No suffix, as no old window is left beside them; a handover, where both sets live side by
  // side, adds `-1`.
  EXPECT_EQ(desktop.built_labels(), (std::vector<std::string>{"overlay-7", "overlay-9"}));
  EXPECT_EQ(desktop.page_processes_started, 0u) << "nothing in use needs a second process";

  // The new process is read afresh; a book that leaves before it has grown renews nothing.
  state->reader.state = zv_core::reader::ReaderState::playing;
  end_book();
  EXPECT_EQ(state->overlay.renewal.renewals, 1u);
}

TEST_F(PageRenewalTest, WithoutOverlayWindowsNothingIsReadUntilOneIsBuiltAgain) {
  // The book holds the renewal back during the growth. Turning the reader off without
  // follow_reading leaves it pending, so that the hide carries it out.
  state->reader.state = zv_core::reader::ReaderState::playing;
  grow();
  state->reader.state = zv_core::reader::ReaderState::off;
  overlay::set_display_shown(*state, false);
  ASSERT_EQ(state->overlay.renewal.renewals, 1u);
  minute();
  // With no window there is no page to measure, so the tick does not arm itself; building a window
  // does.
  EXPECT_FALSE(armed_in(renewal_key));
  show_overlays();
  EXPECT_EQ(armed_in(renewal_key), kReadMs);
}

// Cards in flight and nobody away: new windows in a new process take over at once, without
// moving the next launch, and the old window lives only as long as its card flies.
TEST_F(PageRenewalTest, GrownProcessInUseIsHandedOverToNewWindowsAndLetGoAsItsCardLands) {
  desktop.windows[overlay::kCardLabel] = {};
  add_deck("d", {"c2", "c3"});
  const std::optional<int64_t> next_launch = pacing_in();
  grow();
  EXPECT_EQ(state->overlay.renewal.renewals, 1u);
  EXPECT_FALSE(state->overlay.renewal.due);
  EXPECT_EQ(desktop.page_processes_started, 1u);
  EXPECT_EQ(desktop.built_labels(),
            (std::vector<std::string>{"overlay-7", "overlay-9", "overlay-7-1", "overlay-9-1"}));
  // The window without a card and the unused card window go at once; the one in flight stays.
  EXPECT_EQ(desktop.labels("close"), (std::vector<std::string>{"card", "overlay-7"}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay-9", "overlay-7-1", "overlay-9-1"}));
  EXPECT_EQ(pacing_in(), next_launch) << "the handover moved the next launch";
  EXPECT_EQ(armed_in(renewal_key), kReadMs) << "the new process is not read";
  EXPECT_FALSE(state->overlay.band_window.has_value()) << "the band stayed on the retiring window";

  page("overlay-9-1", "ready");
  page("overlay-7-1", "ready");
  // The band goes to the primary display's new window, as outside a handover, though overlay-9-1
  // was ready first.
  EXPECT_EQ(state->overlay.band_window, "overlay-7-1");
  // A book starting now plays on the new band.
  state->reader.state = zv_core::reader::ReaderState::playing;
  overlay::choose_band_window(*state);
  EXPECT_EQ(state->overlay.band_window, "overlay-7-1");
  state->reader.state = zv_core::reader::ReaderState::off;

  desktop.emitted.clear();
  for (const double draw : {0.0, 0.99}) {
    // Equal draws put each choice at the same end of its range. The retiring overlay-9 is still
    // ready and first in the list, so a draw of 0 would land on it if it still counted.
    draws.assign(8, draw);
    ASSERT_EQ(engine::spawn_next_card(*state), "ok");
  }
  std::vector<std::string> spawned;
  for (const Emitted& spawn : desktop.on_channel("overlay:spawn"))
    spawned.push_back(spawn.label);
  EXPECT_EQ(spawned, (std::vector<std::string>{"overlay-7-1", "overlay-9-1"}));
  overlay::show_notice(*state, "note");
  EXPECT_TRUE(desktop.pushed_to("overlay-9").empty()) << "the retiring window took something new";

  page("overlay-9", "gone", {Json("c1")});
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay-7-1", "overlay-9-1"}));
  EXPECT_EQ(open_overlay_labels(), (std::vector<std::string>{"overlay-7-1", "overlay-9-1"}));
}

// The card under the cursor in the old window stays open, with the card window, until the
// cursor leaves it; then both go.
TEST_F(PageRenewalTest, AHoverCardFromARetiringWindowKeepsItAndTheCardWindowUntilDismissed) {
  hover_on("overlay-9");
  grow();
  ASSERT_EQ(state->overlay.renewal.renewals, 1u);
  EXPECT_EQ(desktop.labels("close"), std::vector<std::string>{"overlay-7"});
  // Two things hold overlay-9, the card in flight and the hover card. The landing ends the first,
  // `hover-end` the second, and the window goes after the card window.
  page("overlay-9", "gone", {Json("c1")});
  EXPECT_TRUE(window("overlay-9")) << "closed under its hover card";
  EXPECT_TRUE(state->overlay.hover_card.has_value());
  page("overlay-9", "hover-end");
  EXPECT_EQ(desktop.labels("close"), (std::vector<std::string>{"overlay-7", "card", "overlay-9"}));
  EXPECT_EQ(open_overlay_labels(), (std::vector<std::string>{"overlay-7-1", "overlay-9-1"}));
}

enum class HandoverCut { quit, hide, unplug };

// `left` is what both the engine's list and the fake shell must hold once the handover has been
// cut short.
struct HandoverCutCase {
  const char* what;
  HandoverCut cut;
  std::vector<std::string> left;
};

class HandoverCutTest : public PageRenewalTest,
                        public ::testing::WithParamInterface<HandoverCutCase> {};

TEST_P(HandoverCutTest, LeavesNoOldWindowBehind) {
  const HandoverCutCase& c = GetParam();
  hover_on("overlay-9");
  grow();
  ASSERT_EQ(labels(), (std::vector<std::string>{"overlay-9", "overlay-7-1", "overlay-9-1"}));
  switch (c.cut) {
    case HandoverCut::quit:
      conductor::quit_app(*state);
      break;
    case HandoverCut::hide:
      overlay::set_display_shown(*state, false);
      break;
    // Display 9 goes while its old window is still held by the hover card, so the unplugging has
    // to close overlay-9 as well as overlay-9-1.
    case HandoverCut::unplug:
      displays.pop_back();
      overlay::sync_overlay_windows(*state);
      break;
  }
  EXPECT_EQ(labels(), c.left);
  EXPECT_EQ(open_overlay_labels(), c.left);
  EXPECT_FALSE(state->overlay.hover_card.has_value());
}

// GoogleTest takes the test names from `what`, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    DuringAHandover, HandoverCutTest,
    ::testing::Values(HandoverCutCase{"quit", HandoverCut::quit, {}},
                      HandoverCutCase{"hide", HandoverCut::hide, {}},
                      HandoverCutCase{"unplug", HandoverCut::unplug, {"overlay-7-1"}}),
    [](const ::testing::TestParamInfo<HandoverCutCase>& param) { return param.param.what; });

// A process grown before the last one was let go waits for that: two old processes never live
// beside the new one.
TEST_F(PageRenewalTest, ASecondRenewalWaitsUntilTheLastHandoverHasLetGo) {
  hover_on("overlay-9");
  grow();
  page("overlay-9-1", "ready");
  page("overlay-9-1", "shown", {Json("c2")});
  // Ten readings of warm-up and five to settle the new process at 200, so the 400 after it counts
  // as growth.
  for (int i = 0; i < 15; ++i)
    minute();
  process_mib = 400;
  grow();
  EXPECT_TRUE(state->overlay.renewal.due);
  EXPECT_EQ(state->overlay.renewal.renewals, 1u);
  EXPECT_EQ(desktop.page_processes_started, 1u);

  page("overlay-9", "gone", {Json("c1")});
  EXPECT_EQ(desktop.page_processes_started, 1u) << "its hover card still holds the old process";
  page("overlay-9", "hover-end");
  // `hover-end` has let the last old window go and this landing ends the last use of the current
  // process, so the second renewal has nothing left to wait for.
  page("overlay-9-1", "gone", {Json("c2")});
  EXPECT_EQ(state->overlay.renewal.renewals, 2u);
  EXPECT_FALSE(state->overlay.renewal.due);
}
}  // namespace
}  // namespace zorvane::testing
