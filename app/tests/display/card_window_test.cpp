// The card window: its size and place beside the hovered item, the token that ties the page's
// messages to one showing, familiar marks, and the window's reuse and closing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "display/card_window.hpp"
#include "display/page_messages.hpp"
#include "engine_fixture.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

using mac::ScreenRect;
using overlay::CardSize;
using zv_core::Json;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dereferences the result unchecked, so callers must pass valid JSON.
Json parse(const std::string& text) {
  return *zv_core::json::parse_json(text);
}

TEST(CardWindowSize, ClampsTheMeasuredSizeByThePagesNumberRules) {
  struct Case {
    std::string width, height;
    CardSize expected;
  };
  // Values convert as JavaScript's Number() does: " 90 " gives 90 and [120] gives 120. Fractions
  // round up, so 250.2 becomes 251, and the result is kept within 200 to 480 wide and at least 60
  // high. What gives no finite number takes the minimum: "Infinity" yields 200, not 480.
  const Case cases[] = {
      {"600", "20", {480, 60}},
      {"\"abc\"", "0", {200, 60}},
      {"250.2", "100.01", {251, 101}},
      {"\"300\"", "\" 90 \"", {300, 90}},
      {"-5", "-1000", {200, 60}},
      {"null", "true", {200, 60}},
      {"\"Infinity\"", "[120]", {200, 120}},
      {"{}", "439.5", {200, 440}},
  };
  for (const Case& c : cases) {
    const Json width = parse(c.width);
    const Json height = parse(c.height);
    EXPECT_EQ(overlay::card_window_size(&width, &height), c.expected) << c.width << " " << c.height;
  }
  // Null pointers, for a message without these fields, also give the minimum size.
  EXPECT_EQ(overlay::card_window_size(nullptr, nullptr), (CardSize{200, 60}));
}

// Anchor and cursor are relative to the overlay's frame, the result is in screen coordinates. In
// the first case x = 400 - 300/2 = 250 and y = 25 + 240 + 8 = 273.
TEST(CardWindowPlace, BesideAnOverlayItem) {
  struct Case {
    const char* what;
    ScreenRect frame;
    overlay::HoverAnchor anchor;
    double cursor_x;
    CardSize size;
    ScreenRect expected;
  };
  const ScreenRect screen{0, 25, 1280, 775};
  // The card must end 8 points above the frame's bottom, here at 25 + 775 - 8 = 792. An anchor
  // bottom of 609 puts the card at 642 to 792, which fits; 610 would end at 793, so the card goes
  // above, at 25 + 500 - 8 - 150 = 367. In the case wider than the room the left limit would ask
  // for x = 8, but the right one gives 400 - 480 - 8 = -88 and is applied last.
  const Case cases[] = {
      {"below, centred on the cursor",
       screen,
       {100, 200, 300, 240},
       400,
       {300, 150},
       {250, 273, 300, 150}},
      {"near the bottom: above the item",
       screen,
       {100, 600, 300, 700},
       400,
       {300, 150},
       {250, 467, 300, 150}},
      {"exactly fits below", screen, {0, 500, 10, 609}, 400, {300, 150}, {250, 642, 300, 150}},
      {"one point short: above", screen, {0, 500, 10, 610}, 400, {300, 150}, {250, 367, 300, 150}},
      {"above but at least 8 from the top",
       screen,
       {0, 20, 10, 700},
       400,
       {300, 150},
       {250, 33, 300, 150}},
      {"near the right edge: 8 inside",
       screen,
       {1200, 100, 1270, 140},
       1270,
       {300, 100},
       {972, 173, 300, 100}},
      {"near the left edge: 8 inside",
       screen,
       {0, 100, 50, 140},
       5,
       {300, 100},
       {8, 173, 300, 100}},
      {"wider than the room: the right limit wins",
       {0, 0, 400, 800},
       {0, 0, 10, 10},
       200,
       {480, 60},
       {-88, 18, 480, 60}},
      {"second display, halves round up",
       {1280, 0, 1920, 1080},
       {0, 100.5, 10, 100.5},
       333.25,
       {201, 60},
       {1513, 109, 201, 60}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlay::overlay_card_frame(c.frame, c.anchor, c.cursor_x, c.size), c.expected)
        << c.what;
  }
}

// The card stands 10 points above the bottom of the visible frame: 25 + 875 - 120 - 10 = 770. A
// centre that is not a number falls back to the middle of the frame, 720 - 150 = 570. Sideways the
// 8-point margin holds as it does beside overlay items, so a centre of 1439 gives 1440 - 300 - 8 =
// 1132.
TEST(CardWindowPlace, AboveTheTouchBarOfTheBuiltInDisplay) {
  const ScreenRect visible{0, 25, 1440, 875};
  EXPECT_EQ(overlay::touchbar_card_frame(visible, 700, {300, 120}),
            (ScreenRect{550, 770, 300, 120}));
  EXPECT_EQ(overlay::touchbar_card_frame(visible, kNaN, {300, 120}),
            (ScreenRect{570, 770, 300, 120}));
  EXPECT_EQ(overlay::touchbar_card_frame(visible, 1439, {300, 120}),
            (ScreenRect{1132, 770, 300, 120}));
  EXPECT_EQ(overlay::touchbar_card_frame({100, 0, 1000, 800.5}, 100, {200, 60}),
            (ScreenRect{108, 731, 200, 60}));

  mac::DisplayInfo external{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 7, false, true};
  mac::DisplayInfo laptop{{1920, 0, 1440, 900}, {1920, 25, 1440, 875}, 3, true, false};
  mac::DisplayInfo other{{-1280, 0, 1280, 800}, {-1280, 0, 1280, 800}, 9, false, false};
  // The built-in display wins even when it is listed second and another one is the main display.
  // Without a built-in one the main display is taken, and with neither there is no place for the
  // card.
  EXPECT_EQ(overlay::touchbar_display({external, laptop})->display_number, 3u);
  EXPECT_EQ(overlay::touchbar_display({other, external})->display_number, 7u);
  EXPECT_FALSE(overlay::touchbar_display({other}).has_value());
  EXPECT_FALSE(overlay::touchbar_display({}).has_value());
}

// The test is on the value, not the spelling: 3.0 is accepted as 3, while a string holding digits
// is refused. 1e300 is whole but does not fit in 64 bits, so it has to be turned down rather than
// converted.
TEST(CardWindowToken, OnlyWholeNumbersFromZero) {
  struct Case {
    std::string argument;
    std::optional<uint64_t> token;
  };
  const Case cases[] = {
      {R"({"token": 3})", 3},
      {R"({"token": 0})", 0},
      {R"({"token": 3.0})", 3},
      {R"({"token": 3.5})", {}},
      {R"({"token": -1})", {}},
      {R"({"token": "3"})", {}},
      {R"({"token": null})", {}},
      {R"({})", {}},
      {R"(3)", {}},
      {R"({"token": 1e300})", {}},
      {R"([{"token": 3}])", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(overlay::read_token(parse(c.argument)), c.token) << c.argument;
}

class CardWindowTest : public EngineFixture {
 protected:
  CardWindowTest() {
    add_deck("d", {"c1", "c2"});
    // The frame starts at y 25 so that screen and overlay coordinates differ; a mix-up of the two
    // would show in the expected rectangles.
    overlay::OverlayWindow& window = add_window(1, 1280);
    window.frame = {0, 25, 1280, 775};
  }

  // Same anchor and cursor as the first placement case, so a card of 300 by 150 lands at (250,
  // 273).
  Json hover_payload(const std::string& id) {
    return parse(R"({"card": {"id": ")" + id +
                 R"(", "front": "front", "deckName": "Deck d", "seen": 2},
                     "anchor": {"left": 100, "top": 200, "right": 300, "bottom": 240}, "x": 400})");
  }
  void hover(const std::string& id) {
    overlay::place_hover_card(*state, "overlay-1", hover_payload(id));
  }
  // Goes in by the handler for the card page's messages, as "ready", "size" and "mark" do.
  void card(const std::string& name, const std::string& argument = "null") {
    overlay::handle_card_channel(*state, name, {parse(argument)});
  }
  // Valid only while a hover card is open, since the optional is read unchecked.
  uint64_t token() const { return state->overlay.hover_card->token; }
  // The rest is spliced in before the closing brace, so it must begin with its own comma.
  std::string with_token(uint64_t value, const std::string& rest = "") {
    return R"({"token": )" + std::to_string(value) + rest + "}";
  }
  bool armed(timers::Kind kind) const {
    return timers::is_armed(state->timers, timers::TimerKind::plain(kind));
  }

  // The frames the window was shown at; empty means the card has stayed hidden.
  std::vector<ScreenRect> placed() const { return desktop.frames("show"); }
};

// Showing takes three steps: the hover builds a hidden window, "ready" lets the card's data go to
// the page, and the size the page reports back finally places and shows it. Data sent before
// "ready" would reach a page that cannot take it yet.
TEST_F(CardWindowTest, FirstShowingBuildsTheWindowThenShowsAndPlacesTheCard) {
  hover("c1");
  ASSERT_EQ(desktop.built.size(), 1u);
  EXPECT_EQ(desktop.built[0].spec.url, "zorvane://localhost/renderer/card/index.html");
  EXPECT_EQ(desktop.built[0].part, "card");
  EXPECT_EQ(desktop.call_log(), std::vector<std::string>{"panel card"});
  EXPECT_TRUE(state->cycle.hover_paused);
  EXPECT_TRUE(armed(timers::Kind::HoverCardTimeout));
  EXPECT_TRUE(desktop.on_channel("card:show").empty()) << "the page is not ready yet";

  card("ready");
  const auto shows = desktop.on_channel("card:show");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(zv_core::json::to_compact(shows[0].payload),
            R"({"token":1,"id":"c1","front":"front","deckName":"Deck d","seen":2})");

  card("size", with_token(token(), R"(, "width": 300, "height": 150)"));
  ASSERT_EQ(placed().size(), 1u);
  EXPECT_EQ(placed()[0], (ScreenRect{250, 273, 300, 150}));
  const auto rects = desktop.on_channel("overlay:card-rect");
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].label, "overlay-1");
  // The overlay gets the card's rectangle in its own coordinates, so the frame's y of 25 is taken
  // off: the top is 273 - 25 = 248 and the bottom 248 + 150 = 398.
  EXPECT_EQ(zv_core::json::to_compact(rects[0].payload),
            R"({"left":250,"top":248,"right":550,"bottom":398})");
}

TEST_F(CardWindowTest, MessagesOfAReplacedShowingAreIgnored) {
  hover("c1");
  card("ready");
  const uint64_t first = token();
  hover("c2");
  EXPECT_EQ(token(), first + 1);
  card("size", with_token(first, R"(, "width": 300, "height": 150)"));
  card("mark", with_token(first, R"(, "action": "familiar")"));
  EXPECT_TRUE(placed().empty());
  EXPECT_EQ(progress("c1"), nullptr);
  // The second showing has token 2, so "2" and [2] carry the current number in the wrong form and
  // must still be refused.
  for (const std::string& bad : {std::string(R"({"token": -1})"), std::string(R"({"token": "2"})"),
                                 std::string(R"({"width": 300})"), std::string("[2]")}) {
    card("size", bad);
  }
  EXPECT_TRUE(placed().empty());
  // The same size with the current token is accepted, which shows that the token alone made the
  // difference above.
  card("size", with_token(token(), R"(, "width": 300, "height": 150)"));
  EXPECT_EQ(placed().size(), 1u);
}

TEST_F(CardWindowTest, OnlyTheExactFamiliarActionMarksTheCard) {
  hover("c1");
  card("ready");
  // The comparison is case-sensitive, and an unknown action leaves the card open as well as
  // unmarked.
  card("mark", with_token(token(), R"(, "action": "Familiar")"));
  EXPECT_EQ(progress("c1"), nullptr);
  ASSERT_TRUE(state->overlay.hover_card.has_value());

  card("mark", with_token(token(), R"(, "action": "familiar")"));
  ASSERT_NE(progress("c1"), nullptr);
  EXPECT_EQ((*progress("c1"))[zv_core::library::STATE], 2);
  const auto dismissals = desktop.on_channel("overlay:hover-dismiss");
  ASSERT_EQ(dismissals.size(), 1u);
  EXPECT_EQ(dismissals[0].label, "overlay-1");
  EXPECT_EQ(zv_core::json::to_compact(dismissals[0].payload), R"({"remove":true})");
  EXPECT_FALSE(state->overlay.hover_card.has_value());
  EXPECT_FALSE(state->cycle.hover_paused);
  EXPECT_FALSE(armed(timers::Kind::HoverCardTimeout));
  // Dismissal swaps the timers: the one-minute limit on the hover is dropped and the countdown to
  // closing the hidden window starts.
  EXPECT_TRUE(armed(timers::Kind::CardWindowClose));
  EXPECT_EQ(desktop.call_log().back(), "hide card");
}

TEST_F(CardWindowTest, HiddenWindowIsReusedAt179SecondsAndClosedAt180) {
  hover("c1");
  card("ready");
  overlay::dismiss_hover_card(*state);
  advance(179'000);
  hover("c2");
  EXPECT_EQ(desktop.built.size(), 1u) << "the hidden window is reused";
  // Reuse must cancel the pending close, or the window would vanish one second into the new
  // showing.
  EXPECT_FALSE(armed(timers::Kind::CardWindowClose));
  // The page stays loaded while hidden and sends no second "ready", so the card cannot wait for
  // one.
  EXPECT_EQ(desktop.on_channel("card:show").size(), 2u) << "a ready page gets the card at once";

  // Each dismissal starts a full 180 seconds again; the 179 used up before don't count.
  overlay::dismiss_hover_card(*state);
  advance(179'999);
  EXPECT_TRUE(desktop.windows.count("card"));
  advance(1);
  EXPECT_FALSE(desktop.windows.count("card"));
  EXPECT_EQ(desktop.call_log().back(), "close card");
  // Both flags must fall with the window. Otherwise the next hover would skip the build, or send
  // its card to a page that has not loaded.
  EXPECT_FALSE(state->overlay.card_window_created);
  EXPECT_FALSE(state->overlay.card_page_ready);

  hover("c1");
  EXPECT_EQ(desktop.built.size(), 2u) << "the next hover builds it again";
}

TEST_F(CardWindowTest, HoverCardClosesItselfAfterAMinute) {
  // No "ready" follows, so the minute runs from the hover itself and also ends one whose page
  // never answers.
  hover("c1");
  advance(59'999);
  EXPECT_TRUE(state->overlay.hover_card.has_value());
  advance(1);
  EXPECT_FALSE(state->overlay.hover_card.has_value());
  EXPECT_FALSE(state->cycle.hover_paused);
}

TEST_F(CardWindowTest, PayloadsThatCannotBePlacedOpenNothing) {
  // In turn: a card id that is a number, an edge given as a string, no cursor x, and a card that
  // is not an object. Edges and x are not converted from strings, unlike the page's measured size.
  for (
      const std::string& payload :
      {std::string(
           R"({"card": {"id": 5}, "anchor": {"left": 0, "top": 0, "right": 1, "bottom": 1}, "x": 1})"),
       std::string(
           R"({"card": {"id": "c1"}, "anchor": {"left": 0, "top": "0", "right": 1, "bottom": 1}, "x": 1})"),
       std::string(
           R"({"card": {"id": "c1"}, "anchor": {"left": 0, "top": 0, "right": 1, "bottom": 1}})"),
       std::string(
           R"({"card": "c1", "anchor": {"left": 0, "top": 0, "right": 1, "bottom": 1}, "x": 1})")}) {
    overlay::place_hover_card(*state, "overlay-1", parse(payload));
    EXPECT_FALSE(state->overlay.hover_card.has_value()) << payload;
  }
  state->settings.hover = false;
  hover("c1");
  EXPECT_FALSE(state->overlay.hover_card.has_value());
  // Switched back on so that the closing overlays alone are what stops the next hover.
  state->settings.hover = true;
  state->overlay.overlays_closing = true;
  hover("c1");
  EXPECT_FALSE(state->overlay.hover_card.has_value());
  EXPECT_TRUE(desktop.built.empty());
}

TEST_F(CardWindowTest, AFailedBuildLeavesTheHoverWithoutCardAndTheNextHoverTriesAgain) {
  desktop.build_error = "no room";
  hover("c1");
  EXPECT_TRUE(state->overlay.hover_card.has_value());
  EXPECT_FALSE(state->overlay.card_window_created);
  // With no window built, neither message may show anything, even though the token is current.
  card("ready");
  card("size", with_token(token(), R"(, "width": 300, "height": 150)"));
  EXPECT_TRUE(placed().empty());
  desktop.build_error.reset();
  // The created flag stayed false after the failure, which is why this hover builds again.
  hover("c2");
  EXPECT_TRUE(state->overlay.card_window_created);
}

TEST_F(CardWindowTest, SizeForAGoneOverlayWindowLeavesTheCardHidden) {
  hover("c1");
  card("ready");
  // The hover keeps only the overlay's label; once that window is gone there is no frame to place
  // the card in.
  state->overlay.windows.clear();
  card("size", with_token(token(), R"(, "width": 300, "height": 150)"));
  EXPECT_TRUE(placed().empty());
  EXPECT_TRUE(desktop.on_channel("overlay:card-rect").empty());
}

TEST_F(CardWindowTest, TouchBarCardClosesSixHundredMillisecondsAfterTheCursorLeftIt) {
  state->overlay.display_cache = {
      {{0, 0, 1440, 900}, {0, 25, 1440, 875}, 1, true, true},
  };
  // The hover is set up by hand here, without an overlay request. The counter goes up before it is
  // copied, so the token is a fresh one, as for any new showing.
  state->overlay.hover_token += 1;
  overlay::HoverCard hover_card;
  hover_card.card_id = "c1";
  hover_card.card = parse(R"({"id": "c1", "front": "front"})");
  hover_card.centre_x = 700;
  hover_card.token = state->overlay.hover_token;
  hover_card.from_touchbar = true;
  state->overlay.hover_card = hover_card;
  overlay::create_card_window(*state);
  card("ready");
  card("size", with_token(token(), R"(, "width": 300, "height": 120)"));
  ASSERT_EQ(placed().size(), 1u);
  EXPECT_EQ(placed()[0], (ScreenRect{550, 770, 300, 120}));
  // No overlay item lies under this card, so no overlay page is told its rectangle.
  EXPECT_TRUE(desktop.on_channel("overlay:card-rect").empty());

  // The cursor left the Touch Bar item and rests on the card: the card stays.
  state->overlay.hover_card->last_inside = static_cast<uint64_t>(clock->epoch_ms());
  timers::arm_timer(state->timers, timers::TimerKind::plain(timers::Kind::HoverLeaveCheck), 100);
  desktop.mouse = {600, 800};
  // A second is longer than the 600 ms allowed, so the card survives only because the checks renew
  // last_inside while the cursor is within x 550 to 850 and y 770 to 890.
  advance(1000);
  EXPECT_TRUE(state->overlay.hover_card.has_value());
  // Off the card: gone once 600 ms have passed since it was last seen there.
  desktop.mouse = {10, 10};
  // Counted from the last check that saw the cursor on the card, at 1000 ms: at 1500 ms the card
  // still stands, at 1600 ms it is gone.
  advance(500);
  EXPECT_TRUE(state->overlay.hover_card.has_value());
  advance(100);
  EXPECT_FALSE(state->overlay.hover_card.has_value());
}

}  // namespace
}  // namespace zorvane::testing
