// The cost of one pick over a large library: every enabled card is sorted into its list once
// per pick, so a pick should stay within a small multiple of a bare walk over the same cards.
// Figures: milliseconds per pick in both pick modes, the bare walk, and their ratios.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "display/pick.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

namespace library = zv_core::library;
using Steady = std::chrono::steady_clock;

constexpr int kDecks = 10;
constexpr int kCardsPerDeck = 10'000;
constexpr int kPicks = 200;
constexpr double kNow = 1'700'000'000'000;

// A lived-in library: a third new, a third in rotation, a third familiar (some due again).
void fill(library::Library& lib) {
  std::mt19937_64 random(7);
  for (int d = 0; d < kDecks; ++d) {
    library::Deck deck;
    deck.id = "deck" + std::to_string(d);
    for (int c = 0; c < kCardsPerDeck; ++c) {
      const library::Card& card =
          deck.cards.emplace_back(deck.id + "-" + std::to_string(c), "word " + std::to_string(c),
                                  "", "", "", "", std::nullopt);
      switch (c % 3) {
        case 0:
          break;
        case 1:
          library::put_progress_entry(lib.progress, std::string(card.id()),
                                      {1, 3, static_cast<double>(random() % 12), kNow, 0, 0});
          break;
        default:
          library::put_progress_entry(
              lib.progress, std::string(card.id()),
              {2, 9, 0, kNow, 3, kNow + static_cast<double>(random() % 2) * 1e9 - 5e8});
      }
    }
    lib.decks.push_back(std::move(deck));
  }
}

double ms_per_pick(const char* mode) {
  library::Library lib;
  fill(lib);
  zv_core::defaults::Settings settings;
  settings.mode = mode;
  std::vector<std::string> recent;
  std::mt19937_64 random(11);
  const zorvane::engine::Draw draw = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };
  const auto start = Steady::now();
  size_t chosen = 0;
  for (int i = 0; i < kPicks; ++i) {
    if (zorvane::engine::pick_card(lib, settings, recent, 12, kNow, draw).chosen) ++chosen;
  }
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  if (chosen != kPicks) std::printf("only %zu of %d picks chose a card\n", chosen, kPicks);
  return ms / kPicks;
}

// The floor of any pick: look up every card's record once.
double ms_per_walk() {
  library::Library lib;
  fill(lib);
  const auto start = Steady::now();
  double sum = 0;
  for (int i = 0; i < kPicks; ++i) {
    for (const library::Deck& deck : lib.decks) {
      for (const library::Card& card : deck.cards) {
        if (const auto* entry = library::find_progress(lib.progress.cards, card.id())) {
          sum += (*entry)[library::STATE];
        }
      }
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  if (sum < 0) std::printf("impossible\n");
  return ms / kPicks;
}

}  // namespace

int main() {
  const double walk = ms_per_walk();
  const double familiarize = ms_per_pick("familiarize");
  const double random_mode = ms_per_pick("random");
  std::printf(
      "%d cards: walk %.3f ms; pick (familiarize) %.3f ms, %.2fx; pick (random) %.3f ms, "
      "%.2fx\n",
      kDecks * kCardsPerDeck, walk, familiarize, familiarize / walk, random_mode,
      random_mode / walk);
  return 0;
}
