// The overlay windows for real: the program's overlay page in transparent, click-through
// panels built by the core, a card that flies across and reports what the core counts, hover
// found from the cursor the core tracks, a page process that dies and comes back, and the
// display hidden while the user is away.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

#include "core/timer_table.hpp"
#include "display/engine.hpp"
#include "overlay_support.hpp"
#include "scaled_run.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// A plain override-redirect window under the overlays, painted one colour, counting clicks.
struct WindowBelow {
  GtkWidget* window = nullptr;
  int presses = 0;
  WindowBelow() {
    window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    gtk_window_resize(GTK_WINDOW(window), screen.width, screen.height);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     nullptr);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       ++static_cast<WindowBelow*>(data)->presses;
                       return TRUE;
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~WindowBelow() { gtk_widget_destroy(window); }
};

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

// The composited screen as the user sees it.
struct Screenshot {
  GdkPixbuf* pixbuf = nullptr;
  Screenshot() {
    GdkWindow* root = gdk_get_default_root_window();
    pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                        gdk_window_get_height(root));
  }
  ~Screenshot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  Pixel at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    return {p[0], p[1], p[2]};
  }
  void save(const std::string& path) const {
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  }
};

class OverlayGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  // A rig whose settings are the defaults with hover on, nothing spoken, and this speed.
  std::unique_ptr<OverlayRig> make_rig(int64_t speed) {
    return std::make_unique<OverlayRig>([speed](core::CoreState& state) {
      state.settings.speed = speed;
      state.settings.hover = true;
      state.settings.speakOnAppear = false;
      state.settings.speakOnHover = false;
      add_sample_deck(state);
    });
  }
};

TEST_F(OverlayGuiTest, FlyingCardReportsShownItsPartsAndGoneToTheCore) {
  auto rig = make_rig(400);
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label) << "no overlay window became ready";
  EXPECT_EQ(rig->on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig->wait_for(*label, "overlay:gone", 1, 30s)) << "the card never left";

  // Shown first, gone last; the parts in between in the order their text comes into view.
  std::vector<std::string> seen;
  for (const PageMessage& m : rig->messages())
    if (m.label == *label && m.channel != "overlay:ready") seen.push_back(m.channel + m.args);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.front(), R"(overlay:shown["c1"])");
  EXPECT_EQ(seen.back(), R"(overlay:gone["c1"])");
  std::vector<std::string> parts(seen.begin() + 1, seen.end() - 1);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<std::string>{
                       R"(overlay:part[{"id":"c1","part":"back"}])",
                       R"(overlay:part[{"id":"c1","part":"example"}])",
                       R"(overlay:part[{"id":"c1","part":"word"}])",
                   }));
  const auto [flying, last_shown, gone] = rig->on_core([](core::CoreState& s) {
    return std::tuple(overlay::count_flying_items(s), s.cycle.last_shown->id,
                      s.cycle.last_card && s.cycle.last_card->gone);
  });
  EXPECT_EQ(flying, 0u);
  EXPECT_EQ(last_shown, "c1");
  EXPECT_TRUE(gone);
}

// Whether the overlay window is on screen: mapped, and its parent too.
bool window_viewable(GtkWidget* window) {
  if (!window || !gtk_widget_get_realized(window)) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x_display(), GDK_WINDOW_XID(gtk_widget_get_window(window)),
                              &attributes) &&
         attributes.map_state == IsViewable;
}

TEST_F(OverlayGuiTest, CursorOnTheCardStartsAHoverWhileClicksFallThrough) {
  const Pixel blue{51, 102, 204};
  WindowBelow below;
  ASSERT_TRUE(spin_until([&] { return Screenshot().at(640, 400) == blue; }, 10s))
      << "the window below was never drawn";
  auto rig = make_rig(100);
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label);
  ASSERT_TRUE(spin_until(
      [&] {
        return window_viewable(rig->app().gtk_window(*label)) && Screenshot().at(640, 400) == blue;
      },
      10s))
      << "the overlay window was not shown, or not clear";
  const Screenshot before;

  ASSERT_EQ(rig->on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig->wait_for(*label, "overlay:shown"));
  ASSERT_TRUE(rest_pointer_on_card(*rig, *label, 1)) << "no hover from the cursor";

  // The hover holds the card still: it is drawn over the window below, the rest stays clear.
  const auto held = item_on_screen(*rig, *label);
  ASSERT_TRUE(held);
  const int cx = static_cast<int>((held->left + held->right) / 2);
  const int cy = static_cast<int>((held->top + held->bottom) / 2);
  EXPECT_TRUE(spin_until([&] { return Screenshot().at(cx, cy) != before.at(cx, cy); }, 10s))
      << "the card is not drawn";
  const Screenshot with_card;
  with_card.save(std::string(ZV_BINARY_DIR) + "/overlay_card_over_window.png");
  const int clear_y = cy > 400 ? 100 : 700;
  EXPECT_EQ(with_card.at(cx, clear_y), before.at(cx, clear_y)) << "the overlay is not clear";
  EXPECT_EQ(before.at(cx, clear_y), blue) << "the window below is not seen";

  const int presses = below.presses;
  click_at(cx, cy);
  EXPECT_TRUE(spin_until([&] { return below.presses == presses + 1; }, 5s))
      << "the click did not reach the window below";
}

// At a display scale of 2 the displays, the pages and the cursor the core tracks all count in
// points, while X moves the pointer in device pixels.
TEST_F(OverlayGuiTest, CursorOnTheCardStartsAHoverAtDoubleScale) {
  if (!in_scaled_run()) {
    EXPECT_EQ(rerun_at_scale(2), 0);
    return;
  }
  ASSERT_EQ(mac::screen_scale(), 2);
  auto rig = make_rig(60);
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label);
  ASSERT_EQ(rig->on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig->wait_for(*label, "overlay:shown"));
  ASSERT_TRUE(rest_pointer_on_card(*rig, *label, 2)) << "no hover from the cursor";
}

TEST_F(OverlayGuiTest, OverlayWhosePageDiesIsBuiltAgain) {
  auto rig = make_rig(100);
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label);
  webkit_web_view_terminate_web_process(rig->app().web_view(*label));
  ASSERT_TRUE(rig->wait_for(*label, "overlay:ready", 2)) << "the window was not rebuilt";
  const auto [count, ready] = rig->on_core([](core::CoreState& s) {
    return std::pair(s.overlay.windows.size(),
                     !s.overlay.windows.empty() && s.overlay.windows[0].ready);
  });
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(ready);
  EXPECT_TRUE(rig->app().has_window(*label));
}

// Runs a program to its end; true when it succeeded.
bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// The virtual screen switched to a smaller mode, and back when the test ends.
class SmallerScreen {
 public:
  SmallerScreen() {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    original_ = std::to_string(area.width) + "x" + std::to_string(area.height);
    run_program({"xrandr", "--newmode", "zv-small", "10", "1024", "1030", "1040", "1050", "700",
                 "701", "702", "703"});
    run_program({"xrandr", "--addmode", output(), "zv-small"});
    switched_ = run_program({"xrandr", "--output", output(), "--mode", "zv-small"});
  }
  ~SmallerScreen() { run_program({"xrandr", "--output", output(), "--mode", original_}); }
  bool switched() const { return switched_; }

 private:
  static std::string output() {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    const char* model = gdk_monitor_get_model(monitor);
    return model ? model : "screen";
  }
  std::string original_;
  bool switched_ = false;
};

TEST_F(OverlayGuiTest, ScreenChangeMovesTheWindowOntoTheNewWorkArea) {
  auto rig = make_rig(100);
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label);
  SmallerScreen smaller;
  if (!smaller.switched()) GTEST_SKIP() << "the display cannot change its mode";
  const mac::ScreenRect wanted{0, 0, 1024, 700};
  auto frame = [&] {
    return rig->on_core([](core::CoreState& s) { return s.overlay.windows.at(0).frame; });
  };
  EXPECT_TRUE(spin_until([&] { return frame() == wanted; }, 10s)) << "the sync did not run";
  EXPECT_TRUE(spin_until(
      [&] {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(rig->app().gtk_window(*label)), &width, &height);
        return width == 1024 && height == 700;
      },
      5s))
      << "the window was not placed";
  EXPECT_EQ(rig->count(*label, "overlay:ready"), 1u) << "the window was built again";
}

// Away and back as the user lives it: the display hides once no input came for the idle limit,
// nothing runs while the user is gone, and the first input the X server sees (the pointer moved
// through XTest) brings the display back. The desktop's idle time is the X server's, shifted as
// if the user had left ten minutes before the test, until the first input since.
TEST_F(OverlayGuiTest, DisplayHidesWhileTheUserIsAwayAndComesBackAtTheirFirstInput) {
  OverlayRig rig([](core::CoreState& state) {
    state.settings.idlePauseMin = 5;
    state.settings.speakOnAppear = false;
    add_sample_deck(state);
    const auto started = std::chrono::steady_clock::now();
    state.desktop.idle_seconds = [real = state.desktop.idle_seconds, started] {
      const double idle = real();
      const double since =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      return idle >= since ? idle + 600 : idle;
    };
  });
  const auto label = rig.show_overlays();
  ASSERT_TRUE(label);
  const auto away = rig.on_core([](core::CoreState& state) {
    state.cycle.display_shown = true;
    engine::pacing_tick(state);
    return std::tuple(
        state.cycle.display_shown, state.overlay.windows.size(),
        timers::is_armed(state.timers, timers::TimerKind::plain(timers::Kind::PacingTick)));
  });
  EXPECT_EQ(away, std::tuple(false, size_t{0}, false))
      << "away: hidden, its windows closed, no tick armed";
  const auto shown_again = [&] {
    return rig.on_core([](core::CoreState& state) { return state.cycle.display_shown; });
  };
  EXPECT_FALSE(shown_again());

  // Two moves: the first may find the pointer already there, which is no input.
  move_pointer(40, 40);
  move_pointer(60, 60);
  ASSERT_TRUE(spin_until(shown_again, 10s)) << "the input did not end the away spell";
  EXPECT_TRUE(rig.wait_for(*label, "overlay:ready", 2)) << "the overlay did not come back";
}

}  // namespace
}  // namespace zorvane::testing
