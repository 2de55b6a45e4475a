// The library operations at the size of a large deck: adding 100,000 cards with skipExisting to
// a deck of 100,000, moving 50,000 cards into another deck (a fifth of them merging), deleting
// 50,000 cards, and an inbox pass of a 50,000-card file. Prints seconds per step; the goal is
// under one second each.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/inbox.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

namespace fs = std::filesystem;
namespace library = zv_core::library;
using zv_core::Json;

// Runs one library in a temporary folder through adding, moving, deleting and an inbox pass, in
// that order. Each step works on the decks the previous one left behind, so reordering them
// changes the sizes being measured. Inputs are built before the clock is read, so building them is
// not counted. Results are only printed: a step marked SLOW still ends in exit status 0.
constexpr size_t kDeckSize = 100'000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const std::string& step, double seconds, const std::string& detail) {
  // The width applies to the next item only, while left and right stick, so the alignment is
  // switched back before the number. A step of exactly 1.0 s already counts as SLOW.
  std::cout << std::left << std::setw(46) << step << std::right << std::fixed
            << std::setprecision(3) << std::setw(8) << seconds << " s  "
            << (seconds < 1.0 ? "ok   " : "SLOW ") << detail << '\n';
}

Json card_object(const std::string& front) {
  return Json{{"front", front}, {"back", "释义 " + front}, {"example", "An example with " + front}};
}

// Half the fronts already in the deck (upper-cased, so only full lower-casing finds them).
Json additions() {
  Json cards = Json::array();
  for (size_t i = 0; i < kDeckSize; ++i) {
    cards.push_back(
        card_object(i % 2 == 0 ? "WORD " + std::to_string(i) : "new " + std::to_string(i)));
  }
  return cards;
}

std::string temp_folder() {
  // mkdtemp writes the chosen name over the six X's, so the pattern has to be a mutable string.
  std::string pattern = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

}  // namespace

int main() {
  library::Library lib;
  const fs::path data = temp_folder();
  library::init_library(lib, data);

  const std::string big = library::create_deck(lib, Json{{"name", "Big"}}).id;
  Json initial = Json::array();
  for (size_t i = 0; i < kDeckSize; ++i)
    initial.push_back(card_object("word " + std::to_string(i)));
  library::add_cards(lib, big, initial, false);
  // Every second card gets progress, so the timed steps also meet cards that have a learning
  // history.
  for (size_t i = 0; i < kDeckSize; i += 2)
    library::put_progress_entry(lib.progress,
                                std::string(library::find_deck(lib.decks, big)->cards[i].id()),
                                {1, 3, 1, 0, static_cast<double>(i % 5), 0});

  const Json more = additions();
  auto start = std::chrono::steady_clock::now();
  // By lower-cased front, "WORD 0" meets "word 0" and is skipped while "new 1" is added: 50,000 of
  // each, which leaves 150,000 cards in the deck.
  const library::AddCardsResult added = library::add_cards(lib, big, more, true);
  report("add 100,000 with skipExisting to 100,000", seconds_since(start),
         std::to_string(added.added) + " added, " + std::to_string(added.skipped) + " skipped");

  const std::string other = library::create_deck(lib, Json{{"name", "Other"}}).id;
  Json existing = Json::array();
  for (size_t i = 0; i < kDeckSize / 4; ++i)
    existing.push_back(card_object("Word " + std::to_string(i * 4)));
  library::add_cards(lib, other, existing, false);
  // With cards in insertion order, indexes 0, 2, ... 99,998 are "word 0", "word 2" and so on, the
  // same cards that were given progress. The other deck holds the multiples of 4, so half of the
  // 50,000 moved fronts have a counterpart there, differing only in case.
  std::vector<std::string> to_move;
  for (size_t i = 0; i < kDeckSize / 2; ++i)
    to_move.emplace_back(library::find_deck(lib.decks, big)->cards[i * 2].id());
  start = std::chrono::steady_clock::now();
  const size_t moved = library::move_cards(lib, big, other, to_move);
  report("move 50,000 into a deck of 25,000", seconds_since(start),
         std::to_string(moved) + " moved");

  Json to_delete = Json::array();
  const library::Deck& rest = *library::find_deck(lib.decks, big);
  for (size_t i = 0; i < kDeckSize / 2; ++i)
    to_delete.push_back(rest.cards[i].id());
  start = std::chrono::steady_clock::now();
  const size_t deleted = library::delete_cards(lib, big, to_delete);
  // The reference sees the deck after the deletion, so adding the deleted count back gives the
  // size before it.
  report("delete 50,000 from " + std::to_string(rest.cards.size() + deleted), seconds_since(start),
         std::to_string(deleted) + " deleted");

  const fs::path folder = data / "inbox";
  fs::create_directory(folder);
  Json file = Json{{"name", "Big"}, {"cards", Json::array()}};
  for (size_t i = 0; i < 50'000; ++i)
    file["cards"].push_back(card_object("inbox " + std::to_string(i)));
  zv_core::store::save_file(folder / "big.json", zv_core::json::to_compact(file));
  // The clock starts once the file is on disk, so the figure covers reading it and adding its
  // cards, not writing it.
  start = std::chrono::steady_clock::now();
  zv_core::inbox::AppliedFiles applied;
  const auto reports = zv_core::inbox::process_inbox(folder, lib, applied);
  report("inbox file of 50,000 cards", seconds_since(start),
         reports.empty() ? "failed" : std::to_string(reports[0].added) + " added");

  fs::remove_all(data);
  return 0;
}
