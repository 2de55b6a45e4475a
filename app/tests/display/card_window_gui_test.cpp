// The card window for real: the core hears that the cursor rests on a flying item, and the card
// window opens beside it with the card; its familiar button marks the card.
// Set ZV_CARD_SCREENSHOT to a file name to keep a picture of the screen at that moment.

#include <atomic>
#include <cstdlib>
#include <future>

#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "conductor/timers.hpp"
#include "core/clock.hpp"
#include "core/state.hpp"
#include "core_fixture.hpp"
#include "desktop/ports.hpp"
#include "display/card_window.hpp"
#include "gui_support.hpp"
#include "platform/desktop_ports.hpp"
#include "scaled_run.hpp"
#include "zv_core/vocab/defaults.hpp"
#include "zv_core/vocab/progress.hpp"

// After the tests' headers: X11 defines None, a name GoogleTest uses.
#include <gdk/gdkx.h>

#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kOverlay = "overlay-1";

// The overlay windows' own requests belong to their module; here the one this test needs is
// answered directly: the hover that opens the card.
void handle_overlay_request(core::CoreState& state, const ipc::PageRequest& request) {
  if (request.label != kOverlay) return;
  if (request.channel == "overlay:hover-start" && !request.args.empty()) {
    overlay::place_hover_card(state, request.label, request.args.front());
  }
}

class CardWindowGuiTest : public ShellTest {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    auto [tx, rx] = ipc::make_core_channel();
    tx_.emplace(tx);
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    wiring_ = std::make_unique<program::Wiring>(app_, tx, program::CoreHooks{});
    displays_ = mac::read_displays();
    ASSERT_FALSE(displays_.empty());
    core_thread_ = std::thread([this, tx, rx = std::move(rx)]() mutable { run_core(tx, rx); });
  }

  void TearDown() override {
    if (core_thread_.joinable()) {
      tx_->post_job(ipc::Job([this](core::CoreState&) { stopping_ = true; }));
      // The core may be waiting for the main thread: keep it turning until the core is done.
      spin_until([this] { return core_done_.load(); });
      core_thread_.join();
    }
    if (item_) gtk_widget_destroy(item_);
    wiring_.reset();
    app_.reset();
  }

  void run_core(ipc::Tx tx, ipc::Rx& rx) {
    {
      core::CoreEnvironment environment;
      environment.clock = std::make_shared<core::SystemClock>();
      environment.helper_folder = [folder = folder_.path()] { return folder; };
      environment.desktop = shell::desktop_ports(app_);
      core::CoreState state(tx, folder_.path(), std::move(environment));
      conductor::connect_conductor_calls(state);
      set_up_state(state);
      while (!stopping_) {
        if (auto message = state.clock->wait(rx, conductor::next_deadline(state))) {
          if (auto* request = std::get_if<ipc::PageRequest>(&*message);
              request && request->channel.starts_with("overlay:")) {
            handle_overlay_request(state, *request);
          } else {
            conductor::route_message(state, std::move(*message));
          }
        }
        for (const auto& key : timers::take_due_timers(state.timers, state.clock->now()))
          conductor::fire_timer(state, key);
      }
    }
    core_done_ = true;
  }

  void set_up_state(core::CoreState& state) {
    zv_core::library::Deck deck;
    deck.id = "d";
    deck.name = "日本語";
    deck.color = "#f472b6";
    deck.lang = "ja-JP";
    deck.cards.emplace_back("c1", "雨", "あめ", "rain", "𠮷野家の前で雨が降る 🍎", "", "1");
    state.library.decks.push_back(deck);
    overlay::OverlayWindow window;
    window.label = kOverlay;
    window.display_number = 1;
    window.frame = displays_.front().visible_frame;
    window.ready = true;
    state.overlay.windows.push_back(window);
  }

  // Runs the body on the core thread and waits, turning the main loop meanwhile.
  template <class F>
  auto on_core(F body) {
    using Result = decltype(body(std::declval<core::CoreState&>()));
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    tx_->post_job(ipc::Job(
        [promise, body](core::CoreState& state) mutable { promise->set_value(body(state)); }));
    EXPECT_TRUE(spin_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }

  // The flying item as the overlay page reports it when the cursor rests on it: its rectangle
  // in the page and the cursor's x. A plain label stands in for the item on the screen.
  void hover_over_item(const overlay::HoverAnchor& anchor, double x) {
    const mac::ScreenRect display = displays_.front().visible_frame;
    item_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_container_add(GTK_CONTAINER(item_), gtk_label_new("雨  あめ ①  rain"));
    gtk_window_move(GTK_WINDOW(item_), static_cast<int>(display.x + anchor.left),
                    static_cast<int>(display.y + anchor.top));
    gtk_window_resize(GTK_WINDOW(item_), static_cast<int>(anchor.right - anchor.left),
                      static_cast<int>(anchor.bottom - anchor.top));
    gtk_widget_show_all(item_);

    const auto card = zv_core::json::parse_json(
        R"({"id": "c1", "front": "雨", "reading": "あめ", "accent": "1", "returning": false,
            "back": "rain", "example": "𠮷野家の前で雨が降る 🍎", "note": "", "deck": "日本語",
            "color": "#f472b6", "lang": "ja-JP", "seen": 2})");
    Json payload = Json::object();
    payload["card"] = *card;
    payload["anchor"] = {{"left", anchor.left},
                         {"top", anchor.top},
                         {"right", anchor.right},
                         {"bottom", anchor.bottom}};
    payload["x"] = x;
    ipc::PageRequest request;
    request.label = kOverlay;
    request.channel = "overlay:hover-start";
    request.args.push_back(std::move(payload));
    tx_->post(ipc::CoreMsg(std::move(request)));
  }

  TempFolder folder_;
  std::vector<mac::DisplayInfo> displays_;
  std::thread core_thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> core_done_ = false;
  GtkWidget* item_ = nullptr;
};

// The card window's frame on the X server, in device pixels.
mac::ScreenRect device_frame(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  ::Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(display, GDK_WINDOW_XID(gdk), DefaultRootWindow(display), 0, 0, &x, &y,
                        &child);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, GDK_WINDOW_XID(gdk), &attributes);
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
          static_cast<double>(attributes.height)};
}

TEST_F(CardWindowGuiTest, AtDoubleScaleTheCardOpensBesideTheItemInPoints) {
  if (!in_scaled_run()) {
    EXPECT_EQ(rerun_at_scale(2), 0);
    return;
  }
  ASSERT_EQ(mac::screen_scale(), 2);
  // The item near the right edge of a 640-point wide screen: the card stays inside it.
  hover_over_item({420, 60, 520, 90}, 470);
  ASSERT_TRUE(spin_until([&] {
    GtkWidget* card = app_->gtk_window("card");
    return card != nullptr && gtk_widget_get_visible(card);
  })) << "the card window did not appear";
  const auto hover = on_core([](core::CoreState& state) { return state.overlay.hover_card; });
  ASSERT_TRUE(hover.has_value());
  const mac::ScreenRect display = displays_.front().visible_frame;
  std::optional<mac::ScreenRect> frame;
  mac::ScreenRect wanted;
  // The page reports its size once laid out; the window follows with a configure event.
  spin_until(
      [&] {
        frame = mac::read_window_frame(*app_, "card");
        if (!frame) return false;
        wanted = overlay::overlay_card_frame(display, hover->anchor, hover->cursor_x,
                                             {frame->width, frame->height});
        return *frame == wanted &&
               device_frame(app_->gtk_window("card")) ==
                   mac::ScreenRect{wanted.x * 2, wanted.y * 2, wanted.width * 2, wanted.height * 2};
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, wanted);
  EXPECT_LE(frame->x + frame->width, display.x + display.width);
  EXPECT_EQ(device_frame(app_->gtk_window("card")),
            (mac::ScreenRect{wanted.x * 2, wanted.y * 2, wanted.width * 2, wanted.height * 2}));
}

TEST_F(CardWindowGuiTest, HoveringAFlyingCardOpensTheCardBesideItAndFamiliarMarksIt) {
  hover_over_item({700, 120, 820, 160}, 760);

  ASSERT_TRUE(spin_until([&] {
    GtkWidget* card = app_->gtk_window("card");
    return card != nullptr && gtk_widget_get_visible(card);
  })) << "the card window did not appear";
  const Json shown = js("card",
                        "[document.querySelector('.card-front').textContent,"
                        " document.querySelector('.card-meta-text').textContent,"
                        " document.querySelector('.card-reading .pitch-num') !== null]");
  EXPECT_EQ(zv_core::json::to_compact(shown["value"]), R"(["雨","日本語 · 第 3 次出现",true])");
  // The card's language picks the Japanese face for its texts.
  const Json font =
      js("card", "getComputedStyle(document.querySelector('.card-front')).fontFamily");
  EXPECT_NE(zv_core::json::to_compact(font["value"]).find("Noto Sans CJK JP"), std::string::npos)
      << zv_core::json::to_compact(font);

  // Beside the item: below it when there is room, 8 points under its bottom edge.
  const auto hover = on_core([](core::CoreState& state) { return state.overlay.hover_card; });
  ASSERT_TRUE(hover.has_value());
  const mac::ScreenRect display = displays_.front().visible_frame;
  const auto frame = mac::read_window_frame(*app_, "card");
  ASSERT_TRUE(frame.has_value());
  const overlay::CardSize size{frame->width, frame->height};
  EXPECT_EQ(*frame, overlay::overlay_card_frame(display, hover->anchor, hover->cursor_x, size));
  EXPECT_GE(frame->width, 200);
  EXPECT_EQ(frame->y, std::floor(display.y + hover->anchor.bottom + 8 + 0.5));

  spin_for(std::chrono::milliseconds(300));
  if (const char* picture = std::getenv("ZV_CARD_SCREENSHOT")) {
    const std::string command = std::string("import -window root '") + picture + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  js("card", "document.querySelector('.card-btn.primary').click()");
  ASSERT_TRUE(spin_until([&] {
    return on_core([](core::CoreState& state) {
      const auto* entry = zv_core::library::find_progress(state.library.progress.cards, "c1");
      return entry != nullptr && (*entry)[zv_core::library::STATE] == 2;
    });
  })) << "the familiar button did not mark the card";
  EXPECT_FALSE(
      on_core([](core::CoreState& state) { return state.overlay.hover_card.has_value(); }));
  EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(app_->gtk_window("card")); }));
}

// The fonts the dependency script installs cover what cards hold: emoji, Han characters beyond
// the BMP, and the Japanese forms of Han.
TEST(CardFonts, EmojiExtensionBAndJapaneseFormsHaveFonts) {
  const auto families = [](const std::string& pattern) {
    std::string out;
    if (FILE* pipe = popen(("fc-list '" + pattern + "' family").c_str(), "r")) {
      char buffer[512];
      while (size_t got = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, got);
      pclose(pipe);
    }
    return out;
  };
  EXPECT_NE(families(":charset=1f34e").find("Noto Color Emoji"), std::string::npos);
  EXPECT_NE(families(":charset=20bb7").find("Noto Sans CJK JP"), std::string::npos);
  EXPECT_NE(families(":lang=ja").find("Noto Sans CJK JP"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::testing
