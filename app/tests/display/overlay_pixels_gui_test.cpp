// What the overlay window itself holds while cards fly and a book is read, read from the
// window's own pixels (not the composited screen, where the compositor or the capture could
// hide or cause a fault), on both of the shell's paint paths and at display scales 1 and 2:
// after an item has moved on, nothing of its earlier frames may stay painted where it was.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "books/reading.hpp"
#include "display/card_window.hpp"
#include "display/engine.hpp"
#include "overlay_support.hpp"
#include "platform/displays.hpp"
#include "scaled_run.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/epub.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// The window's own pixels, as 32-bit ARGB words (premultiplied, alpha on top); under a
// compositing manager they come from the window's offscreen storage, whatever lies over it.
class WindowPixels {
 public:
  explicit WindowPixels(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    const int scale = gdk_window_get_scale_factor(gdk);
    width_ = gdk_window_get_width(gdk) * scale;
    height_ = gdk_window_get_height(gdk) * scale;
    image_ = XGetImage(x_display(), GDK_WINDOW_XID(gdk), 0, 0, static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  }
  ~WindowPixels() {
    if (image_) XDestroyImage(image_);
  }
  WindowPixels(const WindowPixels&) = delete;
  WindowPixels& operator=(const WindowPixels&) = delete;

  bool read() const { return image_ != nullptr; }
  // A picture of them for the reader of a failure, as ZV_BINARY_DIR/<name>.png.
  void save(const std::string& name) const {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width_, height_);
    guchar* rows = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const uint32_t pixel = at(x, y);
        guchar* out = rows + y * stride + x * 4;
        out[0] = static_cast<guchar>(pixel >> 16);
        out[1] = static_cast<guchar>(pixel >> 8);
        out[2] = static_cast<guchar>(pixel);
        out[3] = static_cast<guchar>(pixel >> 24);
      }
    gdk_pixbuf_save(picture, (std::string(ZV_BINARY_DIR) + "/" + name + ".png").c_str(), "png",
                    nullptr, nullptr);
    g_object_unref(picture);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t at(int x, int y) const { return static_cast<uint32_t>(XGetPixel(image_, x, y)); }

 private:
  XImage* image_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Rectangles in the page's CSS pixels.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool holds(double x, double y) const { return x >= left && x < right && y >= top && y < bottom; }
  Box grown(double across, double down) const {
    return {left - across, top - down, right + across, bottom + down};
  }
};

std::vector<Box> parse_boxes(const std::string& text) {
  std::vector<Box> boxes;
  const auto parsed = zv_core::json::parse_json(text);
  if (!parsed || !parsed->is_array()) return boxes;
  for (const Json& b : *parsed)
    boxes.push_back(
        {b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()});
  return boxes;
}

// The boxes of the elements the selector finds that are seen, as a script expression; null while
// an animation of theirs waits to start, when the page places the element where it was before
// while the window already shows it moving.
std::string boxes_of(const std::string& selector) {
  return "(() => { const seen = [...document.querySelectorAll('" + selector +
         "')].filter(e => getComputedStyle(e).visibility !== 'hidden');"
         " if (seen.some(e => e.getAnimations().some(a => a.pending))) return null;"
         " return seen.map(e => e.getBoundingClientRect()).filter(r => r.width > 0)"
         ".map(r => [r.left, r.top, r.right, r.bottom]); })()";
}

// The items the selector finds, each as the box it has covered while the window's pixels were
// read: a read of their boxes just before and just after, joined.
struct Sight {
  std::vector<Box> items;
  std::unique_ptr<WindowPixels> pixels;
};

Sight look_at(OverlayRig& rig, const std::string& label, const std::string& selector) {
  const std::string expression = boxes_of(selector);
  std::vector<Box> before = parse_boxes(rig.eval(label, expression));
  auto pixels = std::make_unique<WindowPixels>(rig.app().gtk_window(label));
  const std::vector<Box> after = parse_boxes(rig.eval(label, expression));
  if (before.empty() || after.size() != before.size()) return {};
  for (size_t i = 0; i < before.size(); ++i) {
    before[i].left = std::min(before[i].left, after[i].left);
    before[i].right = std::max(before[i].right, after[i].right);
  }
  return {std::move(before), std::move(pixels)};
}

struct LeftBehind {
  long long looked_at = 0;  // pixels of the stretches the items have left
  long long painted = 0;    // of those, the ones still holding something
  double share() const { return looked_at ? static_cast<double>(painted) / looked_at : 1; }
};

// The page's boxes run behind the window's pixels by a frame or two, more on a busy machine: the
// items are taken to reach this far beyond their boxes across, besides their shadows.
constexpr double kDrift = 60;

// The stretch each item has left, along its row from its right edge (grown by its shadow and
// the drift) for `length` or to the window's right edge, less every item: how much of it holds
// anything but transparent.
LeftBehind left_behind(const WindowPixels& pixels, const std::vector<Box>& items, double shadow,
                       int scale, double length = 1e9) {
  LeftBehind found;
  std::vector<bool> counted(static_cast<size_t>(pixels.width()) * pixels.height(), false);
  const auto near_an_item = [&](double x, double y) {
    return std::any_of(items.begin(), items.end(), [&](const Box& item) {
      return item.grown(shadow + kDrift, shadow).holds(x, y);
    });
  };
  for (const Box& item : items) {
    const int top = std::max(0, static_cast<int>(item.top * scale));
    const int bottom = std::min(pixels.height(), static_cast<int>(item.bottom * scale));
    const double from = item.right + shadow + kDrift;
    const int left = std::max(0, static_cast<int>(from * scale));
    const int right = std::min(pixels.width(), static_cast<int>((from + length) * scale));
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        if (near_an_item((x + 0.5) / scale, (y + 0.5) / scale)) continue;
        const size_t at = static_cast<size_t>(y) * pixels.width() + x;
        if (counted[at]) continue;
        counted[at] = true;
        ++found.looked_at;
        if (pixels.at(x, y) != 0) ++found.painted;
      }
  }
  return found;
}

// The window outside every box (grown by `shadow`, and across by the drift too): pixels not
// transparent.
long long painted_outside(const WindowPixels& pixels, const std::vector<Box>& boxes, double shadow,
                          int scale) {
  long long painted = 0;
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x) {
      if (pixels.at(x, y) == 0) continue;
      const double cx = (x + 0.5) / scale, cy = (y + 0.5) / scale;
      if (std::any_of(boxes.begin(), boxes.end(), [&](const Box& box) {
            return box.grown(shadow + kDrift, shadow).holds(cx, cy);
          }))
        continue;
      ++painted;
    }
  return painted;
}

// The paint path the shell is told the machine has, and the display scale.
using PathAndScale = std::tuple<bool, int>;

class OverlayPixelsTest : public ::testing::TestWithParam<PathAndScale> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  bool gpu() const { return std::get<0>(GetParam()); }
  std::string picture_name(const std::string& what) const {
    return "overlay_pixels_" + what + (gpu() ? "_gpu" : "_no_gpu") + "_scale" +
           std::to_string(scale());
  }
  int scale() const { return std::get<1>(GetParam()); }
  // True when the body is to run in this process; otherwise the child at the scale has run it.
  bool at_the_scale() {
    if (scale() == 1 || in_scaled_run()) return true;
    EXPECT_EQ(rerun_at_scale(scale()), 0) << "at display scale " << scale();
    return false;
  }
  std::unique_ptr<OverlayRig> make_rig(OverlayRig::Arrange more) {
    return std::make_unique<OverlayRig>(
        [more](core::CoreState& state) {
          state.settings.hover = false;
          state.settings.speakOnAppear = false;
          state.settings.speakOnHover = false;
          state.settings.idlePauseMin = 0;
          state.settings.bookIdleMin = 0;
          more(state);
        },
        gpu());
  }
};

// Four cards of several lengths, as the first start's sample decks give.
void add_four_card_deck(core::CoreState& state) {
  zv_core::library::Deck deck;
  deck.id = "d4";
  deck.name = "Four";
  deck.color = "#34d399";
  deck.lang = "zh-CN";
  deck.cards.emplace_back("p1", "果果", "guǒguo", "fruit", "我喜欢吃果果。", "", std::nullopt);
  deck.cards.emplace_back("p2", "aaaa", "", "a word", "", "", std::nullopt);
  deck.cards.emplace_back("p3", "4. 4. 4.", "", "numbers in a row", "four, four, four", "",
                          std::nullopt);
  deck.cards.emplace_back("p4", "serendipity", "", "a happy accident",
                          "Finding it was pure serendipity.", "", std::nullopt);
  state.library.decks.push_back(std::move(deck));
}

TEST_P(OverlayPixelsTest, FlyingCardsLeaveNothingBehindInTheWindow) {
  if (!at_the_scale()) return;
  ASSERT_EQ(mac::screen_scale(), scale());
  auto rig = make_rig([](core::CoreState& state) {
    state.settings.speed = 160;
    state.settings.oneAtATime = false;
    add_four_card_deck(state);
  });
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label) << "no overlay window became ready";
  // Four lanes fit on the display at scale 1, two on its quarter at scale 2.
  const size_t flying = scale() == 1 ? 4 : 2;
  for (size_t card = 0; card < flying; ++card)
    ASSERT_EQ(rig->on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig->wait_for(*label, "overlay:shown")) << "no card was shown";

  // Every card well inside the window, so that each has left a stretch behind it.
  const double width = overlay_frame(*rig, *label).width;
  std::vector<Box> cards;
  ASSERT_TRUE(spin_until(
      [&] {
        cards = parse_boxes(rig->eval(*label, boxes_of(".dm:not(.is-idle)")));
        return !cards.empty() && std::all_of(cards.begin(), cards.end(),
                                             [&](const Box& b) { return b.right < width - 150; });
      },
      60s))
      << "the cards did not come 150 px into the window";
  Sight sight;
  ASSERT_TRUE(spin_until(
      [&] {
        sight = look_at(*rig, *label, ".dm:not(.is-idle)");
        return sight.items.size() == cards.size();
      },
      20s));
  ASSERT_TRUE(sight.pixels->read());
  const WindowPixels& pixels = *sight.pixels;
  cards = sight.items;
  pixels.save(picture_name("cards"));
  // A card's shadow reaches 20 px beyond it.
  const LeftBehind behind = left_behind(pixels, cards, 24, scale());
  EXPECT_GT(behind.looked_at, static_cast<long long>(cards.size()) * 80 * 20);
  EXPECT_LT(behind.share(), 0.005) << behind.painted << " of the " << behind.looked_at
                                   << " pixels the cards have left still hold paint";
  const long long stray = painted_outside(pixels, cards, 24, scale());
  EXPECT_LT(stray, 50) << "painted pixels away from every card: the window is not transparent";
  for (const Box& card : cards) {
    const int x = static_cast<int>((card.left + card.right) / 2 * scale());
    const int y = static_cast<int>((card.top + card.bottom) / 2 * scale());
    EXPECT_NE(pixels.at(x, y) >> 24, 0u) << "a card is not painted";
  }
}

// One short paragraph: its last segment, the band's closing line, flies on with nothing after
// it, so the whole way it came in lies open behind it.
zv_core::epub::ParsedBook band_book() {
  zv_core::epub::ParsedBook book;
  book.title = "Band";
  book.language = "en";
  zv_core::book_text::BookChapter chapter;
  chapter.title = "One";
  chapter.paras.push_back("Rain fell on old stones.");
  book.chapters.push_back(std::move(chapter));
  return book;
}

TEST_P(OverlayPixelsTest, TheReadingBandLeavesNothingBehindInTheWindow) {
  if (!at_the_scale()) return;
  ASSERT_EQ(mac::screen_scale(), scale());
  std::string book_id;
  auto rig = make_rig([&book_id](core::CoreState& state) {
    state.settings.bookTheme = "clear";
    book_id = zv_core::bookshelf::add_book(state.bookshelf, band_book(), "band.epub")->id;
  });
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label) << "no overlay window became ready";
  rig->on_core([id = book_id](core::CoreState& state) {
    books::read_book(state, id);
    return 0;
  });

  // The closing line well inside the band: the stretch to its right was crossed by every
  // segment of the book.
  const double width = overlay_frame(*rig, *label).width;
  Sight sight;
  ASSERT_TRUE(spin_until(
      [&] {
        if (rig->eval(*label, "!!document.querySelector('.book.is-on .book-item.end')") != "true")
          return false;
        sight = look_at(*rig, *label, ".book.is-on .book-item");
        return !sight.items.empty() && sight.items.back().right < width - 250;
      },
      60s))
      << "the band's closing line did not come 250 px into the window";
  ASSERT_TRUE(sight.pixels->read());
  const WindowPixels& pixels = *sight.pixels;
  pixels.save(picture_name("band"));
  // The clear band's text has a shadow of a few pixels and no background.
  const LeftBehind behind = left_behind(pixels, {sight.items.back()}, 8, scale());
  EXPECT_GT(behind.looked_at, 150 * 40);
  EXPECT_LT(behind.share(), 0.005) << behind.painted << " of the " << behind.looked_at
                                   << " pixels the text has left still hold paint";
  EXPECT_LT(painted_outside(pixels, sight.items, 8, scale()), 50)
      << "painted pixels away from the band's text";
}

// The hover card is opaque, and without a GPU its page paints without compositing: its window
// must hold the page (its background, its text), not black or what lay there before.
TEST_P(OverlayPixelsTest, TheHoverCardsWindowHoldsItsPage) {
  if (!at_the_scale()) return;
  ASSERT_EQ(mac::screen_scale(), scale());
  auto rig = make_rig([](core::CoreState& state) {
    state.settings.speed = 60;
    state.settings.hover = true;
    add_sample_deck(state);
  });
  const auto label = rig->show_overlays();
  ASSERT_TRUE(label) << "no overlay window became ready";
  ASSERT_EQ(rig->on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig->wait_for(*label, "overlay:shown"));
  ASSERT_TRUE(rest_pointer_on_card(*rig, *label, scale())) << "no hover from the cursor";
  ASSERT_TRUE(rig->wait_for(overlay::kCardLabel, "card:ready")) << "the card page was not ready";

  constexpr uint32_t kCardBackground = 0xff1b1c21u;
  long long background = 0, other = 0, total = 0;
  EXPECT_TRUE(spin_until(
      [&] {
        GtkWidget* window = rig->app().gtk_window(overlay::kCardLabel);
        if (!window || !gtk_widget_get_visible(window)) return false;
        const WindowPixels pixels(window);
        if (!pixels.read()) return false;
        background = other = 0;
        total = static_cast<long long>(pixels.width()) * pixels.height();
        for (int y = 0; y < pixels.height(); ++y)
          for (int x = 0; x < pixels.width(); ++x)
            ++((pixels.at(x, y) & 0xffffffu) == (kCardBackground & 0xffffffu) ? background : other);
        // Mostly the page's background, with its text and buttons on it.
        return background > total / 2 && other > total / 50;
      },
      20s))
      << background << " pixels of the page's background and " << other << " others of " << total;
}

std::string path_and_scale_name(const ::testing::TestParamInfo<PathAndScale>& param) {
  return std::string(std::get<0>(param.param) ? "WithAGpu" : "WithoutAGpu") + "AtScale" +
         std::to_string(std::get<1>(param.param));
}

INSTANTIATE_TEST_SUITE_P(Paths, OverlayPixelsTest,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(1, 2)),
                         path_and_scale_name);

}  // namespace
}  // namespace zorvane::testing
