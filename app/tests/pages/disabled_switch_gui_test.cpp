// The settings' "截图和共享屏幕时隐藏", which this desktop cannot honour, looks like a control
// that cannot be used, beside the working "开机自动启动", as the user meets both: on the screen
// its track stands out from the page about half as much, a real pointer resting on it is given
// the not-allowed cursor where the working one has the hand, and a real click leaves it off. At
// display scale 1 and 2; with ZV_SCREENSHOTS set, the screen is saved there to be looked at.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdlib>

#include "manager_pages.hpp"
#include "scaled_run.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace zorvane::testing {
namespace {

constexpr const char* kWorking = "input[aria-label=\"开机自动启动\"]";
constexpr const char* kUnusable = "input[aria-label=\"截图和共享屏幕时隐藏\"]";

struct Colour {
  int r = 0, g = 0, b = 0;
};

int distance(Colour a, Colour b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The screen as the X server holds it, in device pixels.
class ScreenPixels {
 public:
  ScreenPixels() {
    GdkWindow* root = gdk_get_default_root_window();
    scale_ = gdk_window_get_scale_factor(root);
    pixbuf_ = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                         gdk_window_get_height(root));
  }
  ~ScreenPixels() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  ScreenPixels(const ScreenPixels&) = delete;
  ScreenPixels& operator=(const ScreenPixels&) = delete;

  // The pixel under a point given in the screen's points.
  Colour at(double x, double y) const {
    const int px = static_cast<int>(x * scale_);
    const int py = static_cast<int>(y * scale_);
    if (!pixbuf_ || px < 0 || py < 0 || px >= gdk_pixbuf_get_width(pixbuf_) ||
        py >= gdk_pixbuf_get_height(pixbuf_))
      return {-1000, -1000, -1000};
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + py * gdk_pixbuf_get_rowstride(pixbuf_) +
                      px * gdk_pixbuf_get_n_channels(pixbuf_);
    return {p[0], p[1], p[2]};
  }
  void save(const std::string& name) const {
    const char* folder = std::getenv("ZV_SCREENSHOTS");
    if (folder && pixbuf_)
      gdk_pixbuf_save(pixbuf_, (std::string(folder) + "/" + name + ".png").c_str(), "png", nullptr,
                      nullptr);
  }

 private:
  int scale_ = 1;
  GdkPixbuf* pixbuf_ = nullptr;
};

class DisabledSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  }

  void open_settings() {
    // Inside the screen of 1280 by 800 pixels, which is 640 by 400 points at scale 2.
    const bool doubled = gdk_window_get_scale_factor(gdk_get_default_root_window()) > 1;
    ASSERT_TRUE(page_.open(
        {{"decks", {{{"id", "d"}, {"name", "日语"}, {"size", 2}}}}, {"view", "settings"}},
        doubled ? 620 : 1100, doubled ? 390 : 720));
    ASSERT_TRUE(page_.wait_for(std::string("document.querySelector('") + kUnusable + "')"));
    gtk_window_present(GTK_WINDOW(page_.window()));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(page_.window()); }));
    // Both rows in view, and painted once there.
    page_.value(std::string("document.querySelector('") + kUnusable +
                "').scrollIntoView({block: 'center'}), "
                "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => "
                "r(true))))");
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(page_.view())), &x_, &y_);
  }

  // The track's box of a switch, in the screen's points: left, top, width, height.
  std::array<double, 4> track_of(const std::string& input) {
    const Json box = page_.value("(() => { const r = document.querySelector('" + input +
                                 "').parentElement.querySelector('.track').getBoundingClientRect();"
                                 " return [r.left, r.top, r.width, r.height]; })()");
    return {x_ + box[0].get<double>(), y_ + box[1].get<double>(), box[2].get<double>(),
            box[3].get<double>()};
  }

  // How far the switch's track, off, stands out from the page just left of it.
  static int contrast(const ScreenPixels& screen, const std::array<double, 4>& track) {
    const double middle = track[1] + track[3] / 2;
    return distance(screen.at(track[0] + track[2] * 0.75, middle), screen.at(track[0] - 6, middle));
  }

  // Rests the real pointer on the middle of a switch (XTest moves in device pixels) until the
  // page has it there, and tells the cursor the page gives it.
  std::string cursor_over(const std::array<double, 4>& track, const char* input) {
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    XTestFakeMotionEvent(display_, -1, static_cast<int>((track[0] + track[2] / 2) * scale),
                         static_cast<int>((track[1] + track[3] / 2) * scale), CurrentTime);
    XFlush(display_);
    const std::string under = std::string("document.querySelector('") + input + "')";
    EXPECT_TRUE(page_.wait_for(under + ".matches(':hover')")) << input;
    return page_.value("getComputedStyle(" + under + ").cursor").get<std::string>();
  }
  void click() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  void looks_and_acts_unusable(const std::string& scale) {
    open_settings();
    const auto working = track_of(kWorking);
    const auto unusable = track_of(kUnusable);
    ASSERT_EQ(page_.value(std::string("[document.querySelector('") + kWorking +
                          "').checked, document.querySelector('" + kUnusable + "').checked]"),
              Json::array({false, false}));

    // Drawn: both tracks stand out from the page, the unusable one about half as much.
    int seen_working = 0;
    int seen_unusable = 0;
    const bool dimmed = spin_until([&] {
      const ScreenPixels screen;
      seen_working = contrast(screen, working);
      seen_unusable = contrast(screen, unusable);
      return seen_working >= 20 && 10 * seen_unusable >= 3 * seen_working &&
             10 * seen_unusable <= 7 * seen_working;
    });
    ScreenPixels().save("disabled-switch" + scale);
    EXPECT_TRUE(dimmed) << "working " << seen_working << ", unusable " << seen_unusable;

    // Pointed at: the hand over the working switch, not-allowed over the other.
    EXPECT_EQ(cursor_over(working, kWorking), "pointer");
    EXPECT_EQ(cursor_over(unusable, kUnusable), "not-allowed");

    // Clicked: the unusable one stays off and sends nothing; the working one's send, which
    // comes after, tells the first click has been handled.
    click();
    ASSERT_EQ(cursor_over(working, kWorking), "pointer");
    click();
    ASSERT_TRUE(page_.wait_for("window.__fake.callsOf('updateSettings').length > 0"));
    EXPECT_EQ(page_.value("window.__fake.callsOf('updateSettings').map((c) => c.args[0])"),
              Json::array({{{"launchAtLogin", true}}}));
    EXPECT_EQ(page_.value(std::string("document.querySelector('") + kUnusable + "').checked"),
              false);
  }

  ManagerPage page_;
  Display* display_ = nullptr;
  int x_ = 0;
  int y_ = 0;
};

TEST_F(DisabledSwitch, LooksAndActsUnusableBesideAWorkingOne) {
  looks_and_acts_unusable("");
}

TEST_F(DisabledSwitch, LooksAndActsUnusableAtDoubleScale) {
  if (!in_scaled_run()) {
    EXPECT_EQ(rerun_at_scale(2), 0);
    return;
  }
  ASSERT_EQ(gdk_window_get_scale_factor(gdk_get_default_root_window()), 2);
  looks_and_acts_unusable("@2x");
}

}  // namespace
}  // namespace zorvane::testing
