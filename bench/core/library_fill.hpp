#pragma once
// A library of the size a benchmark asks for, the same in every benchmark: decks of 10,000
// cards with texts of everyday length (an accent on every fifth), a progress record per card and
// 120 days of counts.

#include <random>
#include <string>

#include "zv_core/vocab/library.hpp"

namespace zv_bench {

inline constexpr int64_t kNow = 1749988800000;
inline constexpr size_t kCardsPerDeck = 10'000;

inline void fill_library(zv_core::library::Library& library, size_t cards) {
  namespace library_ns = zv_core::library;
  std::mt19937_64 random(42);
  for (size_t d = 0; d * kCardsPerDeck < cards; ++d) {
    library_ns::Deck& deck = library.decks.emplace_back();
    deck.id = library_ns::new_id();
    deck.name = "词库 " + std::to_string(d);
    deck.color = std::string(library_ns::DECK_COLORS[d % 8]);
    deck.created_at = static_cast<double>(kNow - static_cast<int64_t>(d));
    const size_t in_deck = std::min(kCardsPerDeck, cards - d * kCardsPerDeck);
    deck.cards.reserve(in_deck);
    for (size_t c = 0; c < in_deck; ++c) {
      const std::string n = std::to_string(d * kCardsPerDeck + c);
      deck.cards.push_back({library_ns::new_id(), "word" + n, "ことば", "n. 单词；词语 " + n,
                            "a \"quoted\" word " + n + " 一个词", c % 3 == 0 ? "note" : "",
                            c % 5 == 0 ? std::optional<std::string>("0,2") : std::nullopt});
      library_ns::put_progress_entry(
          library.progress, std::string(deck.cards.back().id()),
          {static_cast<double>(random() % 3), static_cast<double>(random() % 50),
           static_cast<double>(random() % 9), static_cast<double>(kNow - random() % 1'000'000'000),
           static_cast<double>(random() % 10), c % 2 == 0 ? 0.0 : kNow + 0.5});
    }
  }
  for (int day = 0; day < 120; ++day) {
    library_ns::daily_entry(library.progress, library_ns::day_key(kNow - day * 86'400'000LL)) = {40,
                                                                                                 3};
  }
}

// A deck of numbered Japanese cards with no progress, for the page benchmarks.
inline zv_core::library::Deck numbered_deck(const std::string& id, const std::string& name,
                                            int cards) {
  zv_core::library::Deck deck;
  deck.id = id;
  deck.name = name;
  deck.color = "#60a5fa";
  deck.lang = "ja-JP";
  deck.cards.reserve(cards);
  for (int i = 0; i < cards; ++i) {
    deck.cards.emplace_back(id + "-" + std::to_string(i), "単語" + std::to_string(i), "たんご",
                            "word number " + std::to_string(i), "例文です。", "", std::nullopt);
  }
  return deck;
}

// Both files written as the program writes them.
inline void save_library_files(zv_core::library::Library& library) {
  namespace store = zv_core::store;
  store::mark_dirty(library.library_store, store::Millis(0), store::Clock::now());
  store::mark_dirty(library.progress_store, store::Millis(0), store::Clock::now());
  zv_core::library::save_library(library.library_store, library.decks,
                                 zv_core::library::kLibraryVersion);
  zv_core::library::save_progress(library.progress_store, library.progress);
}

}  // namespace zv_bench
