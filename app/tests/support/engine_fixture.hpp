#pragma once
// A core state whose desktop is the recording fake (pushes into pages, windows, idle time, lock
// state) and whose random source hands out scripted reals.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conductor/timers.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "display/engine.hpp"
#include "display/overlay_display.hpp"
#include "fake_desktop.hpp"
#include "zv_core/vocab/library.hpp"

namespace zorvane::testing {

// The bits whose top 53 give exactly `unit` (a multiple of 2^-53 in [0, 1)).
inline uint64_t bits_for(double unit) {
  return static_cast<uint64_t>(unit * 0x1p53) << 11;
}

class EngineFixture : public CoreFixture {
 protected:
  EngineFixture() {
    state->random_bits = [this]() -> uint64_t {
      if (draws.empty()) {
        ADD_FAILURE() << "a draw more than the test scripted";
        return 0;
      }
      const double next = draws.front();
      draws.pop_front();
      return bits_for(next);
    };
    desktop.install(state->desktop);
  }

  zv_core::library::Deck& add_deck(const std::string& id, const std::vector<std::string>& cards) {
    zv_core::library::Deck deck;
    deck.id = id;
    deck.name = "Deck " + id;
    deck.color = "#34d399";
    deck.lang = "en-US";
    for (const std::string& card_id : cards) {
      deck.cards.emplace_back(card_id, "front " + card_id, "", "", "", "", std::nullopt);
    }
    state->library.decks.push_back(std::move(deck));
    return state->library.decks.back();
  }

  void set_progress(const std::string& id, zv_core::library::CardProgress entry) {
    zv_core::library::put_progress_entry(state->library.progress, id, entry);
  }
  const zv_core::library::CardProgress* progress(const std::string& id) const {
    return zv_core::library::find_progress(state->library.progress.cards, id);
  }

  overlay::OverlayWindow& add_window(uint32_t display, double width, bool ready = true) {
    overlay::OverlayWindow window;
    window.label = "overlay-" + std::to_string(display);
    window.display_number = display;
    window.frame = {0, 0, width, 800};
    window.ready = ready;
    state->overlay.windows.push_back(window);
    return state->overlay.windows.back();
  }

  // The pacing tick's delay from now, or nothing when it is not armed.
  std::optional<int64_t> armed_in(timers::TimerKind key) const {
    const auto found = state->timers.deadlines.find(key);
    if (found == state->timers.deadlines.end()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(found->second - clock->now())
        .count();
  }
  std::optional<int64_t> pacing_in() const {
    return armed_in(timers::TimerKind::plain(timers::Kind::PacingTick));
  }
  // The progress.json save deadline from now.
  std::optional<int64_t> progress_save_in() const {
    const auto& deadline = state->library.progress_store.deadline;
    if (!deadline) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock->now()).count();
  }

  // Moves the clock and runs every timer that came due, as the loop does.
  void advance(int64_t ms) {
    clock->advance(std::chrono::milliseconds(ms));
    for (const timers::TimerKind& key : timers::take_due_timers(state->timers, clock->now()))
      conductor::fire_timer(*state, key);
  }

  std::deque<double> draws;
  FakeDesktop desktop;
};

}  // namespace zorvane::testing
