// Panel windows, displays and the pointer, on a real X server.

#include "gui_support.hpp"
#include "platform/input_watch.hpp"
#include "platform/main_queue.hpp"
#include "platform/panels.hpp"
#include "worker.hpp"

// After the test headers: X11 defines macros such as None.
#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cmath>
#include <future>

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// A plain override-redirect window that counts the clicks it receives.
struct ClickTarget {
  GtkWidget* window = nullptr;
  int presses = 0;
  ClickTarget(int x, int y, int width, int height) {
    window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_resize(GTK_WINDOW(window), width, height);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       ++static_cast<ClickTarget*>(data)->presses;
                       return TRUE;
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~ClickTarget() { gtk_widget_destroy(window); }
};

Display* gdk_xdisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

void click_at(int x, int y) {
  Display* display = gdk_xdisplay();
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

class PanelTest : public ShellTest {};

// True once GTK has mapped the window and given it its frame. The click then goes out on the
// same X connection after the map and the configure requests, so the server sees them first.
bool shown_at(GtkWidget* window, const mac::ScreenRect& rect) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  return gtk_widget_get_mapped(window) &&
         mac::ScreenRect{double(x), double(y), double(width), double(height)} == rect;
}

TEST_F(PanelTest, ClickOnAnOverlayReachesTheWindowBelowButNotThroughACard) {
  ClickTarget below(100, 100, 300, 200);
  ASSERT_TRUE(spin_until([&] { return shown_at(below.window, {100, 100, 300, 200}); }, 20s));
  open("overlay-0", "t/index.html", "overlay", true, {0, 0, 0, 0});
  mac::make_overlay_panel(*app_, "overlay-0", {50, 50, 400, 300});
  ASSERT_TRUE(spin_until(
      [&] {
        return shown_at(app_->gtk_window("overlay-0"), {50, 50, 400, 300});
      },
      20s));
  click_at(200, 200);
  EXPECT_TRUE(spin_until([&] { return below.presses == 1; }, 20s)) << "click did not pass through";

  open("card", "t/index.html", "card", true);
  mac::make_card_panel(*app_, "card");
  mac::place_and_raise_window(*app_, "card", {150, 150, 200, 100}, true);
  ASSERT_TRUE(spin_until(
      [&] {
        return shown_at(app_->gtk_window("card"), {150, 150, 200, 100});
      },
      20s));
  // The card's page takes the press itself.
  int card_presses = 0;
  g_signal_connect(app_->web_view("card"), "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     ++*static_cast<int*>(data);
                     return FALSE;
                   }),
                   &card_presses);
  click_at(200, 200);
  EXPECT_TRUE(spin_until([&] { return card_presses == 1; }, 20s)) << "the card got no click";
  EXPECT_EQ(below.presses, 1) << "a card must take its clicks";
}

TEST_F(PanelTest, PanelRegistryKeepsOneEntryPerWindowAndEmptiesOnRestore) {
  open("overlay-0", "t/index.html", "overlay", true, {0, 0, 0, 0});
  open("card", "t/index.html", "card", true);
  mac::make_overlay_panel(*app_, "overlay-0", {0, 0, 300, 200});
  mac::make_overlay_panel(*app_, "overlay-0", {0, 0, 300, 200});
  mac::make_card_panel(*app_, "card");
  ASSERT_EQ(app_->panels().size(), 2u);
  EXPECT_EQ(app_->panels()[0].style.level, mac::kOverlayLevel);
  from_worker([&] {
    mac::close_panel_window(*app_, "card");
    return true;
  });
  EXPECT_FALSE(app_->has_window("card"));
  ASSERT_EQ(app_->panels().size(), 1u);
  mac::restore_all_panels(*app_);
  EXPECT_TRUE(app_->panels().empty());
  mac::restore_all_panels(*app_);
  EXPECT_TRUE(app_->panels().empty());
}

TEST_F(PanelTest, PlainWindowCannotBecomeAPanel) {
  open("manager");
  ::testing::internal::CaptureStderr();
  mac::make_card_panel(*app_, "manager");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[window] 窗口类比预想的小，没法变成面板"), std::string::npos);
  EXPECT_TRUE(app_->panels().empty());
}

TEST_F(PanelTest, FramesAreReadBackWhereTheyWerePut) {
  open("card", "t/index.html", "card", true);
  const mac::ScreenRect rect{120, 80, 320, 160};
  // The X server answers the move and the resize with configure events; until the last one is
  // in, GTK may still report the size the window was built with.
  from_worker([&] {
    mac::place_and_raise_window(*app_, "card", rect, true);
    return true;
  });
  std::optional<mac::ScreenRect> frame;
  spin_until(
      [&] {
        frame = from_worker([&] { return mac::get_window_frame(*app_, "card"); });
        return frame == std::optional<mac::ScreenRect>(rect);
      },
      20s);
  EXPECT_EQ(frame, std::optional<mac::ScreenRect>(rect));
  const auto hidden = from_worker([&] {
    mac::hide_window(*app_, "card");
    return mac::visible_window_frame(*app_, "card");
  });
  EXPECT_FALSE(hidden.has_value());
  EXPECT_FALSE(from_worker([&] { return mac::get_window_frame(*app_, "nowhere"); }).has_value());
}

TEST_F(PanelTest, DisplaysListThePrimaryFirstWithItsWorkArea) {
  mac::PointerProbe probe;
  const auto displays = from_worker([&] { return mac::list_displays(*app_, probe); });
  ASSERT_FALSE(displays.empty());
  EXPECT_TRUE(displays.front().primary);
  for (size_t i = 1; i < displays.size(); ++i)
    EXPECT_FALSE(displays[i].primary);
  Display* display = gdk_xdisplay();
  const double root_width = DisplayWidth(display, DefaultScreen(display));
  const double root_height = DisplayHeight(display, DefaultScreen(display));
  const mac::ScreenRect& frame = displays.front().frame;
  EXPECT_GT(frame.width, 0);
  EXPECT_LE(frame.x + frame.width, root_width);
  EXPECT_LE(frame.y + frame.height, root_height);
  const mac::ScreenRect& work = displays.front().visible_frame;
  EXPECT_GE(work.x, frame.x);
  EXPECT_LE(work.width, frame.width);
}

TEST_F(PanelTest, PointerAndIdleTimeAreReadOnTheCallersOwnConnection) {
  Display* display = gdk_xdisplay();
  XTestFakeMotionEvent(display, -1, 321, 234, CurrentTime);
  XSync(display, False);
  const auto [location, idle] =
      std::async(std::launch::async, [] {
        mac::PointerProbe probe;
        return std::make_pair(probe.mouse_location(), probe.idle_seconds());
      }).get();
  EXPECT_EQ(location, std::make_pair(321.0, 234.0));
  EXPECT_GE(idle, 0.0);
  EXPECT_LT(idle, 5.0);
}

TEST_F(PanelTest, ThePointerIsReadInTheDisplaysPoints) {
  Display* display = gdk_xdisplay();
  XTestFakeMotionEvent(display, -1, 321, 235, CurrentTime);
  XSync(display, False);
  mac::PointerProbe probe;
  for (const int scale : {2, 1}) {
    probe.set_scale(scale);
    const auto location =
        std::async(std::launch::async, [&] { return probe.mouse_location(); }).get();
    EXPECT_EQ(location, std::make_pair(std::floor(321.0 / scale), std::floor(235.0 / scale)));
  }
  // Listing the displays tells the probe the screen's own scale.
  probe.set_scale(3);
  from_worker([&] { return mac::list_displays(*app_, probe); });
  const double scale = from_worker([] { return mac::screen_scale(); });
  EXPECT_EQ(probe.mouse_location(),
            std::make_pair(std::floor(321 / scale), std::floor(235 / scale)));
}

// The server tells of the first input that ends the idle spell the caller saw: not before it,
// once, to the latest wish only, and at once when the input came before the wish was made.
TEST_F(PanelTest, TheServerTellsOfTheFirstInputAfterAnIdleSpell) {
  Display* display = gdk_xdisplay();
  mac::PointerProbe probe;
  const auto watch = shell::x_input_watch(app_);
  int x = 100;
  const auto input = [&] {
    XTestFakeMotionEvent(display, -1, x += 7, 50, CurrentTime);
    XSync(display, False);
  };
  // The idle spell once it has lasted at least `at_least` seconds.
  const auto spell = [&](double at_least) {
    double idle = 0;
    EXPECT_TRUE(spin_until([&] { return (idle = probe.idle_seconds()) >= at_least; }, 5s));
    return idle;
  };
  std::atomic<int> first{0}, second{0};
  input();
  const double seen = spell(0.05);
  ASSERT_TRUE(from_worker([&] { return watch(seen, [&] { ++first; }); }))
      << "no idle counter on this X server";
  spell(seen + 0.2);
  EXPECT_EQ(first, 0) << "told before any input";
  input();
  EXPECT_TRUE(spin_until([&] { return first == 1; }, 5s)) << "the input was not told";
  input();
  spin_until([] { return false; }, 200ms);
  EXPECT_EQ(first, 1) << "told more than once";

  // A later wish replaces the earlier one.
  const double again = spell(0.05);
  from_worker([&] { return watch(again, [&] { ++first; }); });
  from_worker([&] { return watch(again, [&] { ++second; }); });
  input();
  EXPECT_TRUE(spin_until([&] { return second == 1; }, 5s));
  EXPECT_EQ(first, 1);

  // Input between the reading and the wish: told at once.
  const double before = spell(0.05);
  input();
  from_worker([&] { return watch(before, [&] { ++second; }); });
  EXPECT_TRUE(spin_until([&] { return second == 2; }, 5s)) << "the earlier input was missed";
}

}  // namespace
}  // namespace zorvane::testing
