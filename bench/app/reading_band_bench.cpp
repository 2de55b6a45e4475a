// What the reading band costs the whole program against one flying card, in the same run: CPU of
// the process tree (the web processes included) while the band scrolls a book, and while one
// card flies with no book open, over the same span, alternated for several rounds (goal: band /
// card <= 1.5). Run it on a display: scripts/with-display build/bench/bench_reading_band_bench

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "books/reading.hpp"
#include "display/run_state.hpp"
#include "flight_cpu.hpp"
#include "needs_display.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/epub.hpp"

namespace {

using namespace zorvane;
using namespace zorvane::bench;

constexpr int kRounds = 5;
constexpr auto kSettle = 1s;
constexpr auto kMeasure = 6s;

// Long enough for the band to scroll through every round without reaching the end.
zv_core::epub::ParsedBook long_book() {
  zv_core::epub::ParsedBook book;
  book.title = "Band benchmark";
  book.language = "en";
  const std::string sentence =
      "The reader walked slowly through a quiet garden while rain fell on old stones. ";
  for (int c = 0; c < 4; ++c) {
    zv_core::book_text::BookChapter chapter;
    chapter.title = "Chapter " + std::to_string(c + 1);
    for (int p = 0; p < 40; ++p) {
      std::string para;
      for (int s = 0; s < 4; ++s)
        para += sentence;
      chapter.paras.push_back(para);
    }
    book.chapters.push_back(std::move(chapter));
  }
  return book;
}

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

std::ostream& operator<<(std::ostream& out, const Spread& s) {
  return out << s.median << " % [" << s.min << "-" << s.max << "]";
}

}  // namespace

int main() {
  if (!zv_bench::open_display()) return 1;
  std::string book_id;
  testing::OverlayRig rig([&book_id](core::CoreState& state) {
    state.settings.speed = kSpeed;
    state.settings.oneAtATime = true;
    state.settings.intervalSec = 1;
    state.settings.hover = false;
    state.settings.idlePauseMin = 0;
    state.settings.bookIdleMin = 0;
    state.settings.speakOnAppear = false;
    state.settings.speakOnHover = false;
    testing::add_sample_deck(state);
    book_id = zv_core::bookshelf::add_book(state.bookshelf, long_book(), "band.epub")->id;
  });
  const auto label = rig.show_overlays();
  if (!label) {
    std::cerr << "no overlay window became ready\n";
    return 1;
  }
  std::vector<double> band, card;
  for (int round = 0; round < kRounds; ++round) {
    // One card: the pacing sends it once no book is open; it is measured early in its flight
    // and left to fly out before the book opens.
    const size_t cards = rig.count(*label, "overlay:shown");
    const size_t gone = rig.count(*label, "overlay:gone");
    rig.on_core([](core::CoreState& state) {
      engine::apply_run_state(state);
      return 0;
    });
    if (!rig.wait_for(*label, "overlay:shown", cards + 1, 30s)) {
      std::cerr << "no card flew in round " << round << "\n";
      return 1;
    }
    run_main_for(kSettle);
    card.push_back(tree_cpu_percent(kMeasure));
    const std::string id = book_id;
    rig.on_core([id](core::CoreState& state) {
      books::read_book(state, id);
      return 0;
    });
    if (!rig.wait_for(*label, "overlay:gone", gone + 1, 60s)) {
      std::cerr << "the card never left in round " << round << "\n";
      return 1;
    }
    run_main_for(kSettle);
    band.push_back(tree_cpu_percent(kMeasure));
    rig.on_core([](core::CoreState& state) { return books::stop_reading(state); });
  }

  std::cout << std::fixed << std::setprecision(1);
  std::cout << "process tree CPU over " << kMeasure.count() << " s, " << kRounds
            << " rounds, median [min-max]\n";
  std::cout << "  reading band scrolling: " << spread(band) << "\n";
  std::cout << "  one card flying:        " << spread(card) << "\n";
  std::cout << std::setprecision(2) << "  ratio band / card per round:";
  for (int round = 0; round < kRounds; ++round)
    std::cout << " " << band[round] / card[round];
  std::cout << "\n  ratio of the medians: " << spread(band).median / spread(card).median
            << " (goal <= 1.5)\n";
  return 0;
}
