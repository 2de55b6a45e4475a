#pragma once
// The core as the pages and helpers reach it, for the fuzz targets of their messages: a core
// state in a folder of its own whose desktop is the tests' recording fake, with a deck of cards
// and an overlay window, so the messages find something to act on.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "core/clock.hpp"
#include "core/state.hpp"
#include "fake_desktop.hpp"
#include "ipc/channel.hpp"
#include "test_files.hpp"
#include "zv_core/vocab/library.hpp"

namespace zv_fuzz {

class CoreWorld {
 public:
  CoreWorld() : channel_(zorvane::ipc::make_core_channel()) {
    zorvane::core::CoreEnvironment environment;
    environment.clock = std::make_shared<zorvane::core::SystemClock>();
    environment.helper_folder = [] { return std::optional<std::filesystem::path>(); };
    state = std::make_unique<zorvane::core::CoreState>(channel_.first, folder_.path(),
                                                       std::move(environment));
    zorvane::conductor::connect_conductor_calls(*state);
    desktop.install(state->desktop);
    zv_core::library::Deck deck;
    deck.id = "d1";
    deck.name = "Deck";
    deck.color = "#34d399";
    deck.lang = "ja-JP";
    for (const char* id : {"c1", "c2", "c3"})
      deck.cards.emplace_back(id, std::string("front ") + id, "back", "", "", "", std::nullopt);
    decks_ = {deck};
    zorvane::overlay::OverlayWindow window;
    window.label = "overlay-0";
    window.frame = {0, 0, 1280, 800};
    window.ready = true;
    state->overlay.windows.push_back(window);
  }
  // The state goes before its folder.
  ~CoreWorld() { state.reset(); }

  // The library as it was at the start, so one input's changes do not pile up.
  void reset_library() { state->library.decks = decks_; }

  // Handles what the last message posted to the core (jobs, further requests), a bounded number.
  void drain() {
    for (int handled = 0; handled < 64; ++handled) {
      auto message = rx_().try_receive();
      if (!message) return;
      zorvane::conductor::route_message(*state, std::move(*message));
    }
  }

  std::unique_ptr<zorvane::core::CoreState> state;
  zorvane::testing::FakeDesktop desktop;

 private:
  zorvane::ipc::Rx& rx_() { return channel_.second; }

  zv_test::TempFolder folder_;
  std::pair<zorvane::ipc::Tx, zorvane::ipc::Rx> channel_;
  std::vector<zv_core::library::Deck> decks_;
};

}  // namespace zv_fuzz
