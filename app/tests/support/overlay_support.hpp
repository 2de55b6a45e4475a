#pragma once
// The real overlay windows under test: the shell with the program's own pages and bridge, and
// a core thread running the real core state and message routing, which writes down every page
// request on its way in. Used by the GUI tests and the overlay benchmark.

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conductor/loop.hpp"
#include "conductor/system_events.hpp"
#include "conductor/thread.hpp"
#include "conductor/window_events.hpp"
#include "core/state.hpp"
#include "desktop/ports.hpp"
#include "display/card_window.hpp"
#include "display/overlay_requests.hpp"
#include "display/pick.hpp"
#include "ipc/channel.hpp"
#include "main_loop.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/shell.hpp"
#include "program/startup.hpp"
#include "speech/window.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {

using zv_core::Json;

struct PageMessage {
  std::string label;
  std::string channel;
  std::string args;  // compact JSON array
};

class OverlayRig {
 public:
  using Arrange = std::function<void(core::CoreState&)>;

  // Builds the shell and starts the core thread; `arrange` runs on it before the first message.
  // `gpu` is the shell's answer to whether the machine has a GPU its pages could composite on.
  explicit OverlayRig(Arrange arrange, bool gpu = mac::has_render_node()) {
    char pattern[] = "/tmp/zv-overlay-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge(), gpu);
    auto [tx, rx] = ipc::make_core_channel();
    tx_.emplace(tx);
    program::CoreHooks hooks;
    hooks.on_system_notification = conductor::on_system_notification;
    hooks.on_window_destroyed = conductor::on_window_destroyed;
    hooks.handle_page_ended = conductor::handle_page_ended;
    wiring_ = std::make_unique<program::Wiring>(app_, tx, hooks);
    wiring_->watch_system_notices();
    thread_ = std::thread([this, rx = std::move(rx), tx, arrange]() mutable {
      run_core(std::move(rx), tx, arrange);
    });
  }

  ~OverlayRig() {
    tx_->post_job(ipc::Job([this](core::CoreState&) { stopping_ = true; }));
    // The core may be waiting for the main thread while it winds down.
    spin_until([this] { return finished_.load(); }, std::chrono::seconds(20));
    thread_.join();
    wiring_.reset();
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Runs the body on the core thread and waits for its result, keeping the main loop going.
  template <class F>
  auto on_core(F body) -> decltype(body(std::declval<core::CoreState&>())) {
    using Result = decltype(body(std::declval<core::CoreState&>()));
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    tx_->post_job(ipc::Job([promise, body = std::move(body)](core::CoreState& state) mutable {
      promise->set_value(body(state));
    }));
    spin_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(20));
    return answer.get();
  }

  std::vector<PageMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  size_t count(const std::string& label, const std::string& channel) {
    size_t n = 0;
    for (const PageMessage& m : messages())
      if (m.label == label && m.channel == channel) ++n;
    return n;
  }
  bool wait_for(const std::string& label, const std::string& channel, size_t at_least = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return spin_until([&] { return count(label, channel) >= at_least; }, limit);
  }

  // Shows the display and waits for the first window's page to report ready; its label.
  std::optional<std::string> show_overlays() {
    const std::string label = on_core([](core::CoreState& state) {
      state.overlay.overlays_wanted = true;
      overlay::sync_overlay_windows(state);
      return state.overlay.windows.empty() ? std::string() : state.overlay.windows[0].label;
    });
    if (label.empty() || !wait_for(label, "overlay:ready")) return std::nullopt;
    // Processed once the core answers after it.
    on_core([](core::CoreState&) { return 0; });
    return label;
  }

  // The result of a script in the window's page, as JSON text (promises are awaited).
  std::string eval(const std::string& label, const std::string& expression) {
    const std::string body = "return JSON.stringify(await (" + expression + "));";
    return call_page_function(app_->web_view(label), body).text;
  }

  shell::App& app() { return *app_; }

 private:
  // The system clock, writing down each page request as the loop takes it.
  class NotingClock final : public core::Clock {
   public:
    explicit NotingClock(OverlayRig& rig) : rig_(rig) {}
    core::Instant now() const override { return system_.now(); }
    int64_t epoch_ms() const override { return system_.epoch_ms(); }
    std::optional<ipc::CoreMsg> wait(ipc::Rx& rx, std::optional<core::Instant> deadline) override {
      auto message = system_.wait(rx, deadline);
      if (message)
        if (auto* request = std::get_if<ipc::PageRequest>(&*message)) rig_.note(*request);
      return message;
    }

   private:
    OverlayRig& rig_;
    core::SystemClock system_;
  };

  void run_core(ipc::Rx rx, ipc::Tx tx, const Arrange& arrange) {
    {
      core::CoreEnvironment environment = core::system_environment();
      environment.clock = std::make_shared<NotingClock>(*this);
      environment.desktop = shell::desktop_ports(app_);
      core::CoreState state(tx, folder_, std::move(environment));
      conductor::connect_conductor_calls(state);
      arrange(state);
      const conductor::LoopHandlers handlers = conductor::standard_loop_handlers();
      while (!stopping_)
        conductor::run_pass(state, rx, handlers);
      state.overlay.overlays_wanted = false;
      overlay::sync_overlay_windows(state);
    }
    finished_ = true;
  }

  void note(const ipc::PageRequest& request) {
    Json args = Json::array();
    for (const Json& arg : request.args)
      args.push_back(arg);
    std::lock_guard lock(mutex_);
    messages_.push_back({request.label, request.channel, zv_core::json::to_compact(args)});
  }

  std::filesystem::path folder_;
  std::shared_ptr<shell::App> app_;
  std::optional<ipc::Tx> tx_;
  std::unique_ptr<program::Wiring> wiring_;
  std::mutex mutex_;
  std::vector<PageMessage> messages_;
  bool stopping_ = false;  // core thread only
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// One deck with one card whose every part shows.
inline void add_sample_deck(core::CoreState& state) {
  zv_core::library::Deck deck;
  deck.id = "d1";
  deck.name = "Test deck";
  deck.color = "#34d399";
  deck.lang = "en-US";
  deck.cards.emplace_back("c1", "serendipity", "", "a happy accident",
                          "Finding it was pure serendipity.", "", std::nullopt);
  state.library.decks.push_back(std::move(deck));
}

inline Display* x_display() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

inline void move_pointer(int x, int y) {
  XTestFakeMotionEvent(x_display(), -1, x, y, CurrentTime);
  XFlush(x_display());
}

struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

inline std::optional<Rect> parse_rect(const std::string& text) {
  auto parsed = zv_core::json::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& v = *parsed;
  return Rect{v["left"].get<double>(), v["top"].get<double>(), v["right"].get<double>(),
              v["bottom"].get<double>()};
}

inline mac::ScreenRect overlay_frame(OverlayRig& rig, const std::string& label) {
  return rig.on_core([label](core::CoreState& state) {
    for (const auto& window : state.overlay.windows)
      if (window.label == label) return window.frame;
    return mac::ScreenRect{};
  });
}

// The flying item's rectangle in screen pixels. Items of cards already gone stay in the page,
// hidden, for the cards to come.
inline std::optional<Rect> item_on_screen(OverlayRig& rig, const std::string& label) {
  auto rect = parse_rect(
      rig.eval(label, "document.querySelector('.dm:not(.is-idle)')?.getBoundingClientRect()"));
  if (!rect) return std::nullopt;
  const mac::ScreenRect frame = overlay_frame(rig, label);
  return Rect{rect->left + frame.x, rect->top + frame.y, rect->right + frame.x,
              rect->bottom + frame.y};
}

// Waits until the flying card is wholly in view, then rests the pointer on it (X counts in
// device pixels, `scale` of them to a point) until the page reports the hover. The card moves
// on while it is measured, so a busy machine may need another aim.
inline bool rest_pointer_on_card(OverlayRig& rig, const std::string& label, int scale) {
  using namespace std::chrono_literals;
  const mac::ScreenRect frame = overlay_frame(rig, label);
  // A window built again under its label keeps the count of the hovers before.
  const size_t hovers_before = rig.count(label, "overlay:hover-start");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::optional<Rect> moving;
  if (!spin_until(
          [&] {
            moving = item_on_screen(rig, label);
            return moving && moving->right < frame.x + frame.width - 20;
          },
          30s))
    return false;
  while (std::chrono::steady_clock::now() < deadline) {
    moving = item_on_screen(rig, label);
    if (!moving || moving->right < frame.x) return false;
    const double x = moving->left + (moving->right - moving->left) * 0.3;
    const double y = (moving->top + moving->bottom) / 2;
    move_pointer(static_cast<int>(x * scale), static_cast<int>(y * scale));
    if (rig.wait_for(label, "overlay:hover-start", hovers_before + 1, 2s)) return true;
  }
  return false;
}

// Every page of the flying cards open at once: an overlay with a card in flight, the hover card
// opened by the cursor resting on it, and the speech window. The rig's deck must have a card
// and its settings hover on. An error text when a page did not come.
inline std::optional<std::string> open_own_pages(OverlayRig& rig) {
  using namespace std::chrono_literals;
  const auto label = rig.show_overlays();
  if (!label) return "no overlay window became ready";
  if (rig.on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }) != "ok")
    return "no card was sent";
  if (!rig.wait_for(*label, "overlay:shown")) return "the card was not shown";
  if (!rest_pointer_on_card(rig, *label, 1)) return "no hover from the cursor";
  const bool card_shown = spin_until(
      [&] {
        GtkWidget* window = rig.app().gtk_window(overlay::kCardLabel);
        return window && gtk_widget_get_visible(window);
      },
      20s);
  if (!card_shown) return "the hover card did not open";
  rig.on_core([](core::CoreState& s) {
    speech::wake_speech_page(s);
    return 0;
  });
  if (!rig.wait_for(overlay::kCardLabel, "card:ready")) return "the card page was not ready";
  if (!rig.wait_for(speech::kSpeechLabel, "speech:ready")) return "the speech page was not ready";
  return std::nullopt;
}

inline void click_at(int x, int y) {
  move_pointer(x, y);
  XTestFakeButtonEvent(x_display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x_display(), 1, False, CurrentTime);
  XFlush(x_display());
}

}  // namespace zorvane::testing
