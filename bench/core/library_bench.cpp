// Saves and loads a library of 100,000 cards with a progress record each, and compares the
// times with Python's json module reading and writing the same two files in the same run.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "vocab/library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zv_core;

constexpr size_t kDecks = 10;
constexpr size_t kCardsPerDeck = 10'000;
constexpr int64_t kNow = 1749988800000;

using Seconds = std::chrono::duration<double>;

template <class Work>
double seconds_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

void fill(library::Library& library) {
  std::mt19937_64 random(42);
  for (size_t d = 0; d < kDecks; ++d) {
    library::Deck& deck = library.decks.emplace_back();
    deck.id = library::new_id();
    deck.name = "词库 " + std::to_string(d);
    deck.color = std::string(library::DECK_COLORS[d % 8]);
    deck.created_at = static_cast<double>(kNow - static_cast<int64_t>(d));
    deck.cards.reserve(kCardsPerDeck);
    for (size_t c = 0; c < kCardsPerDeck; ++c) {
      const std::string n = std::to_string(d * kCardsPerDeck + c);
      deck.cards.push_back({library::new_id(), "word" + n, "ことば", "n. 单词；词语 " + n,
                            "a \"quoted\" word " + n + " 一个词", c % 3 == 0 ? "note" : "",
                            c % 5 == 0 ? std::optional<std::string>("0,2") : std::nullopt});
      library::put_progress_entry(
          library.progress, deck.cards.back().id,
          {static_cast<double>(random() % 3), static_cast<double>(random() % 50),
           static_cast<double>(random() % 9), static_cast<double>(kNow - random() % 1'000'000'000),
           static_cast<double>(random() % 10), c % 2 == 0 ? 0.0 : kNow + 0.5});
    }
  }
  for (int day = 0; day < 120; ++day)
    library::daily_entry(library.progress, library::day_key(kNow - day * 86'400'000LL)) = {40, 3};
}

std::string python_times(const fs::path& folder) {
  const std::string script =
      "import json,time,sys\n"
      "d=sys.argv[1]\n"
      "t=time.perf_counter()\n"
      "lib=json.load(open(d+'/library.json',encoding='utf-8'))\n"
      "pro=json.load(open(d+'/progress.json',encoding='utf-8'))\n"
      "l=time.perf_counter()-t\n"
      "t=time.perf_counter()\n"
      "open(d+'/py-library.json','w',encoding='utf-8').write(json.dumps(lib,ensure_ascii=False,"
      "indent=2))\n"
      "open(d+'/py-progress.json','w',encoding='utf-8').write(json.dumps(pro,ensure_ascii=False,"
      "separators=(',',':')))\n"
      "print(l, time.perf_counter()-t)\n";
  const std::string command = "python3 -c \"$ZV_BENCH_SCRIPT\" '" + folder.native() + "'";
  ::setenv("ZV_BENCH_SCRIPT", script.c_str(), 1);
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      output += buffer;
    ::pclose(pipe);
  }
  return output;
}

}  // namespace

int main() {
  const fs::path folder =
      fs::temp_directory_path() / ("zv-library-bench-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);

  library::Library built;
  library::init_library(built, folder);
  built.clock = [] { return kNow; };
  const double build_s = seconds_of([&] { fill(built); });

  const double save_s = seconds_of([&] {
    store::mark_dirty(built.library_store, store::Millis(0), store::Clock::now());
    store::mark_dirty(built.progress_store, store::Millis(0), store::Clock::now());
    library::save_library(built.library_store, built.decks, library::kLibraryVersion);
    library::save_progress(built.progress_store, built.progress);
  });

  library::Library loaded;
  library::init_library(loaded, folder);
  loaded.clock = [] { return kNow; };
  const double load_s = seconds_of([&] {
    library::load_library(loaded);
    library::load_progress(loaded);
  });

  size_t cards = 0;
  for (const auto& deck : loaded.decks)
    cards += deck.cards.size();
  // Adding every card again with skip_existing: one front index per call, so 100,000 adds stay
  // linear in the size of the deck.
  Json drafts = Json::array();
  for (const auto& deck : loaded.decks) {
    for (const auto& card : deck.cards)
      drafts.push_back(library::card_json(card));
  }
  library::AddCardsResult added;
  const double add_s = seconds_of([&] {
    const library::Deck target = library::create_deck(loaded, Json{{"name", "all"}});
    library::add_cards(loaded, target.id, drafts, true);
    added = library::add_cards(loaded, target.id, drafts, true);
  });

  std::istringstream python(python_times(folder));
  double py_load = 0;
  double py_save = 0;
  python >> py_load >> py_save;

  std::cout << "library of " << cards << " cards, " << loaded.progress.cards.size()
            << " progress records; library.json " << fs::file_size(folder / "library.json")
            << " bytes, progress.json " << fs::file_size(folder / "progress.json") << " bytes\n"
            << "build             " << build_s << " s\n"
            << "save (both files) " << save_s << " s; python json.dump " << py_save << " s; ratio "
            << save_s / py_save << "\n"
            << "load + sanitise   " << load_s << " s; python json.load " << py_load << " s; ratio "
            << load_s / py_load << "\n"
            << "add 2 x " << drafts.size() << " cards, skipping existing fronts " << add_s
            << " s (second pass skipped " << added.skipped << ")\n";
  fs::remove_all(folder);
  return py_load > 0 && py_save > 0 ? 0 : 1;
}
