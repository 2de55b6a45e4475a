/*
 * Drives the lookup popup through its life against a desktop that records what it is asked to do.
 * A request opens a hidden window and keeps the content pending; the page's ready message sends
 * it, and its first size message shows the window. From then on, checks of the cursor, the band
 * and the page's busy flag decide whether it stays. The clock is moved and the timers are fired by
 * hand, so the order of calls in a test is the order of events.
 */
#include "lookup/window.hpp"

#include <gtest/gtest.h>

#include "lookup_fixture.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

using zorvane::testing::LookupFixture;
using zorvane::timers::LookupSub;
using zv_core::Json;
namespace lookup = zorvane::lookup;

// Adds nothing to the fixture; it only gives these tests their own suite name.
class LookupWindow : public LookupFixture {};

TEST_F(LookupWindow, OpensHiddenOnTheOwnPageInTheBandsTheme) {
  // The band's theme is not always the page's: "cream" goes into the address as "eye", while
  // "dark" stays "dark". The red part is a byte scaled to 0..1, so 0xf6 is 246 / 255, about 0.965.
  struct Case {
    const char* band_theme;
    const char* query_theme;
    double red;
  };
  for (const Case& c : {Case{"cream", "eye", 0xf6 / 255.0}, Case{"dark", "dark", 0x1d / 255.0}}) {
    state->settings.bookTheme = c.band_theme;
    // The second round needs a clean start: an entry left in desktop.windows would delay the open
    // instead of building a window, and an old build would break the count of one.
    desktop.built.clear();
    lookup::close_window(*state);
    desktop.windows.clear();
    lookup::open_window(*state);
    ASSERT_EQ(desktop.built.size(), 1u) << c.band_theme;
    const auto& spec = desktop.built.front().spec;
    EXPECT_EQ(spec.url,
              std::string("zorvane://localhost/renderer/lookup/index.html?mode=strip&theme=") +
                  c.query_theme);
    EXPECT_EQ(spec.label, "lookup");
    EXPECT_EQ(spec.title, "Zorvane 查词");
    EXPECT_TRUE(spec.hidden);
    EXPECT_TRUE(spec.panel);
    EXPECT_DOUBLE_EQ(spec.background.red, c.red);
    EXPECT_DOUBLE_EQ(spec.background.alpha, 1);
    EXPECT_TRUE(armed(LookupSub::PageLoadTimeout));
  }
  // The panel calls are not cleared between rounds, so there are two, one for each open.
  EXPECT_EQ(desktop.labels("panel").size(), 2u);
}

TEST_F(LookupWindow, NavigationStaysOnTheLookupPage) {
  lookup::open_window(*state);
  const auto& navigate = desktop.built.at(0).spec.on_navigate;
  // Sharing the scheme and host is not enough: the manager's page has both and is still refused.
  EXPECT_TRUE(navigate(own_url()));
  EXPECT_FALSE(navigate("zorvane://localhost/renderer/manager/index.html"));
  EXPECT_FALSE(navigate("http://localhost:5177/reader.html"));
  EXPECT_FALSE(navigate("https://example.com/"));
}

TEST_F(LookupWindow, ShowSendsThePendingContentWithThemeFontAndSavedWords) {
  // The band's size of 40 reaches the page as 22, so the popup does not take over a large reading
  // size unchanged.
  state->settings.bookFontSize = 40;
  request_popup();
  EXPECT_TRUE(desktop.lookup_posts.empty());  // the page is not ready yet
  page_says(R"({"from":"reader","type":"ready","mode":"strip","version":1})");
  ASSERT_EQ(desktop.lookup_posts.size(), 1u);
  EXPECT_EQ(
      zv_core::json::to_compact(desktop.lookup_posts[0]),
      R"({"type":"show","book":{"id":"b1","title":"吾輩は猫である"},"lang":"ja",)"
      R"("text":"猫がいる。","context":"庭に猫がいる。","theme":"auto","fontSize":22,"saved":[]})");
  // Sending the content empties pending, records its key as the one shown and stops the load
  // timeout.
  EXPECT_FALSE(state->lookup.pending);
  EXPECT_EQ(state->lookup.shown_key, "1:4");
  EXPECT_FALSE(armed(LookupSub::PageLoadTimeout));
}

TEST_F(LookupWindow, FirstSizeShowsBesideTheBandAndLaterSizesOnlyMove) {
  show_popup();
  ASSERT_EQ(desktop.frames("show").size(), 1u);
  // Above a bottom band: 400 wide, centred on the cursor, 10 above the band.
  EXPECT_EQ(desktop.frames("show")[0], (zorvane::mac::ScreenRect{200, 290, 400, 200}));
  EXPECT_TRUE(state->lookup.shown);
  EXPECT_TRUE(armed(LookupSub::LeaveCheck));
  ASSERT_EQ(pins().size(), 1u);
  EXPECT_EQ(pins()[0].payload["pinned"], true);

  // The first size armed this timer. It is cancelled here so that the check below can tell whether
  // a later size arms it again.
  zorvane::timers::cancel_timer(state->timers,
                                zorvane::timers::TimerKind::lookup(LookupSub::LeaveCheck));
  // The height comes as text and is still read as a number, then rounded up: 120.2 gives 121, so
  // the last part of a pixel is not cut off.
  page_says(R"({"from":"reader","type":"size","height":"120.2"})");
  EXPECT_EQ(desktop.frames("show").size(), 1u);
  ASSERT_EQ(desktop.frames("place").size(), 1u);
  EXPECT_EQ(desktop.frames("place")[0].height, 121);
  EXPECT_FALSE(armed(LookupSub::LeaveCheck));
  EXPECT_EQ(pins().size(), 1u);
}

TEST_F(LookupWindow, CursorAwayHalfASecondHidesTheShortStayKeepsIt) {
  show_popup();
  // A held band keeps the popup whatever the cursor does, so it is released to let the cursor
  // alone decide.
  state->lookup.band_held = false;
  desktop.mouse = {5, 5};  // outside the popup and the band
  lookup::watch_popup(*state);
  clock->advance(std::chrono::milliseconds(400));
  lookup::watch_popup(*state);
  EXPECT_TRUE(state->lookup.shown);
  desktop.mouse = {300, 300};  // back on the popup
  lookup::watch_popup(*state);
  // Zero means the cursor is not away. Coming back clears the 400 ms already counted, so the next
  // absence starts afresh.
  EXPECT_EQ(state->lookup.cursor_away_since, 0);

  desktop.mouse = {5, 5};
  // This check only notes when the cursor left; the one 500 ms later hides the popup, so exactly
  // half a second is enough.
  lookup::watch_popup(*state);
  clock->advance(std::chrono::milliseconds(500));
  lookup::watch_popup(*state);
  EXPECT_FALSE(state->lookup.shown);
  EXPECT_EQ(desktop.labels("hide").size(), 1u);
  EXPECT_TRUE(armed(LookupSub::IdleClose));
  EXPECT_FALSE(armed(LookupSub::LeaveCheck));
  EXPECT_EQ(pins().back().payload["pinned"], false);
  EXPECT_TRUE(desktop.windows.count("lookup"));  // hidden, not closed
}

TEST_F(LookupWindow, HeldBandOrBusyPageKeepsThePopup) {
  show_popup();
  desktop.mouse = {5, 5};
  // The checks fall at 0, 600 and 1200 ms, well past the half second that would hide a popup
  // nothing keeps.
  for (int i = 0; i < 3; ++i) {
    lookup::watch_popup(*state);
    clock->advance(std::chrono::milliseconds(600));
  }
  EXPECT_TRUE(state->lookup.shown);
  // With the band released, only the page's busy flag can keep the popup in this second run.
  state->lookup.band_held = false;
  page_says(R"({"from":"reader","type":"busy","busy":true})");
  for (int i = 0; i < 3; ++i) {
    lookup::watch_popup(*state);
    clock->advance(std::chrono::milliseconds(600));
  }
  EXPECT_TRUE(state->lookup.shown);
  // Only a real true counts as busy: the text "true" clears the flag set before.
  page_says(R"({"from":"reader","type":"busy","busy":"true"})");
  EXPECT_FALSE(state->lookup.busy);
}

TEST_F(LookupWindow, ClosedByTheUserWhileHeldIsDismissed) {
  show_popup();
  // The band is still held here, yet the page's close message hides the popup at once and also
  // marks it dismissed.
  page_says(R"({"from":"reader","type":"close"})");
  EXPECT_FALSE(state->lookup.shown);
  EXPECT_TRUE(state->lookup.dismissed);
}

TEST_F(LookupWindow, PlayerPageThatNeverLoadsLeavesTheBandOffline) {
  state->settings.lookupSource = "player";
  state->lookup.player_origin = "http://127.0.0.1:9";  // nothing listens on the discard port
  state->lookup.band_held = true;
  state->lookup.status_ms = state->clock->epoch_ms();  // fresh: taken as online
  state->lookup.player_online = true;
  lookup::request_popup(*state, content());
  ASSERT_EQ(desktop.built.size(), 1u);
  EXPECT_EQ(desktop.built[0].spec.url, "http://127.0.0.1:9/reader.html?mode=strip&theme=auto");
  // Firing the timer stands for the wait running out with no page load noted. The window is then
  // closed, not hidden, and the last pin message tells the band that the player is offline.
  lookup::fire_timer(*state, LookupSub::PageLoadTimeout);
  EXPECT_FALSE(state->lookup.window_open);
  EXPECT_EQ(desktop.labels("close").size(), 1u);
  EXPECT_FALSE(state->lookup.player_online);
  ASSERT_FALSE(pins().empty());
  EXPECT_EQ(pins().back().payload["note"], "offline");
}

TEST_F(LookupWindow, StartedPageThatNeverGetsReadyIsHiddenNotClosed) {
  request_popup();
  // One noted load is the whole difference from the test above: the timeout now drops the pending
  // content but keeps the window, leaving it to the idle timer.
  lookup::note_page_load(*state, state->lookup.window_id);
  lookup::fire_timer(*state, LookupSub::PageLoadTimeout);
  EXPECT_TRUE(state->lookup.window_open);
  EXPECT_FALSE(state->lookup.pending);
  EXPECT_TRUE(armed(LookupSub::IdleClose));
}

TEST_F(LookupWindow, SecondPageLoadClosesTheWindow) {
  request_popup();
  // Loads are matched by window id: id + 1 is ignored, the first load of id is the page itself,
  // and the second closes the window.
  const uint64_t id = state->lookup.window_id;
  lookup::note_page_load(*state, id + 1);  // an older window's
  lookup::note_page_load(*state, id);
  EXPECT_TRUE(state->lookup.window_open);
  lookup::note_page_load(*state, id);
  EXPECT_FALSE(state->lookup.window_open);
  // The close asked for here is counted until its destruction is reported, which takes the count
  // from 1 back to 0.
  EXPECT_EQ(state->lookup.expected_closes, 1u);
  lookup::on_window_destroyed(*state);
  EXPECT_EQ(state->lookup.expected_closes, 0u);
}

TEST_F(LookupWindow, UnexpectedDestructionHidesThePopup) {
  show_popup();
  // The window vanishes without close_window having been called, so the report itself must clear
  // both the open and the shown state.
  desktop.windows.clear();
  lookup::on_window_destroyed(*state);
  EXPECT_FALSE(state->lookup.window_open);
  EXPECT_FALSE(state->lookup.shown);
}

TEST_F(LookupWindow, AWindowStillBeingDestroyedDelaysTheOpen) {
  // The desktop still lists a window under the label although none is open in the state. Nothing
  // is built until the entry is gone and the delayed timer fires.
  desktop.windows["lookup"] = {};
  state->lookup.band_held = true;
  state->lookup.pending = content();
  lookup::open_window(*state);
  EXPECT_TRUE(desktop.built.empty());
  EXPECT_TRUE(armed(LookupSub::DelayedOpen));
  desktop.windows.clear();
  lookup::fire_timer(*state, LookupSub::DelayedOpen);
  EXPECT_EQ(desktop.built.size(), 1u);
}

TEST_F(LookupWindow, QuittingOpensNothing) {
  state->lookup.quitting = true;
  lookup::open_window(*state);
  EXPECT_TRUE(desktop.built.empty());
}

}  // namespace
