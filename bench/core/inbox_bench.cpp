// Drops deck files into the inbox of a fresh data folder and applies them as the program does,
// each in a fresh process, printing the peak memory the pass added against the file's size
// (goal <= 4 for every shape):
// - 50,000 cards, the most one file carries, and 1,000 cards, an everyday deck, in English and
//   in a mix of Chinese words and English ones with their readings;
// - one card whose meaning is a text of tens of megabytes;
// - a million cards in the "cards" list, as an export writes them;
// - a million cards as a bare list of texts;
// - a million cards in decks inside decks;
// - a remove list of a million fronts.
// Each is measured after a warm-up pass, and as a process's first pass less a reference. The
// warm-up and the reference are the same kind of deck cut to one or two cards, whose first pass
// pays what a pass of that kind costs whatever the deck's size: the code of the pass and of the
// libraries it calls paged in from their files, ICU's case tables for a text beyond ASCII. An empty
// deck is no reference: it changes nothing, so its pass neither cleans a card nor writes the
// library.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proc_memory.hpp"
#include "rounds.hpp"
#include "zv_core/vocab/inbox.hpp"
#include "zv_core/vocab/library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zv_core;

std::string card_objects(int from, int to) {
  std::string list;
  for (int i = from; i < to; ++i) {
    if (i != from) list += ',';
    list += R"({"front":"word)" + std::to_string(i) + R"(","back":"the meaning of word )" +
            std::to_string(i) + R"("})";
  }
  return list;
}

std::string card_texts(int from, int to) {
  std::string list;
  for (int i = from; i < to; ++i)
    list += (i != from ? ",\"word" : "\"word") + std::to_string(i) + "\"";
  return list;
}

// Lines of words with their breaks written as escapes, as an export writes a long meaning.
std::string long_field(size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (size_t line = 0; text.size() < bytes; ++line)
    text += "line " + std::to_string(line) + " of a meaning that goes on and on\\n";
  return text;
}

std::string deck_of(const std::string& cards) {
  return R"({"name":"Deck","cards":[)" + cards + "]}";
}

// Every other card a Chinese word, every other an English one with its reading at the head of
// its meaning, as dictionary exports write them.
std::string mixed_cards(int from, int to) {
  std::string list;
  for (int i = from; i < to; ++i) {
    if (i != from) list += ',';
    list += i % 2 == 0 ? R"({"front":"word)" + std::to_string(i) + R"(","back":"[ˈwɜːd] n. 词语 )" +
                             std::to_string(i) + R"("})"
                       : R"({"front":"词语)" + std::to_string(i) + R"(","back":"一个词的意思 )" +
                             std::to_string(i) + R"("})";
  }
  return list;
}

struct Shape {
  const char* name;
  std::string text;
  // The same kind of deck cut to one or two cards.
  std::string reference;
};

// One pass over the data folder's inbox, as the program runs it.
bool apply_inbox(const fs::path& data) {
  library::Library lib;
  library::init_library(lib, data);
  library::load_library(lib);
  library::load_progress(lib);
  inbox::AppliedFiles applied;
  return inbox::process_inbox(data / "inbox", lib, applied).size() == 1;
}

// What a pass added to the process, in bytes: to the peak resident memory, and to the resident
// memory the heap and stacks hold and the memory read from files (code, read-only tables).
struct Growth {
  double peak = 0;
  double anonymous = 0;
  double file_backed = 0;
};

// Run in a fresh process: one pass over the data folder's inbox; prints its growth. A folder
// "warm" beside the inbox holds a deck applied first, so that what a pass of its kind costs once
// per process (the code paged in, the tables of the libraries set up) is not counted.
int measure(const fs::path& data) {
  if (const fs::path warm = data / "warm"; fs::exists(warm)) {
    if (!apply_inbox(warm)) return 1;
    // The peak starts again from here.
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  const long long before = zv_bench::self_status_kib("VmRSS:");
  const long long anonymous = zv_bench::self_status_kib("RssAnon:");
  const long long file_backed = zv_bench::self_status_kib("RssFile:");
  if (!apply_inbox(data)) return 1;
  std::printf("%lld %lld %lld\n", (zv_bench::self_status_kib("VmHWM:") - before) * 1024,
              (zv_bench::self_status_kib("RssAnon:") - anonymous) * 1024,
              (zv_bench::self_status_kib("RssFile:") - file_backed) * 1024);
  return 0;
}

// The growth of a fresh process's pass over `deck`, after a pass over `warm_up` when there is one.
Growth growth_of(const std::string& deck, const std::string& warm_up = {}) {
  const fs::path data = fs::temp_directory_path() / ("zv-inbox-bench-" + std::to_string(getpid()));
  fs::create_directories(data / "inbox");
  std::ofstream(data / "inbox" / "deck.json", std::ios::binary) << deck;
  if (!warm_up.empty()) {
    fs::create_directories(data / "warm" / "inbox");
    std::ofstream(data / "warm" / "inbox" / "warm.json", std::ios::binary) << warm_up;
  }
  const std::string command =
      "\"" + fs::read_symlink("/proc/self/exe").string() + "\" --measure \"" + data.string() + "\"";
  FILE* child = ::popen(command.c_str(), "r");
  Growth growth;
  if (child && std::fscanf(child, "%lf %lf %lf", &growth.peak, &growth.anonymous,
                           &growth.file_backed) != 3) {
    growth = {};
  }
  if (child) ::pclose(child);
  fs::remove_all(data);
  return growth;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
  std::printf("load average: %s\n", zv_bench::load_average().c_str());
  constexpr int kMillion = 1'000'000;
  const std::string one_card = deck_of(card_objects(0, 1));
  const std::string one_text = "[" + card_texts(0, 1) + "]";
  const Shape shapes[] = {
      {"50,000 cards (the most one file carries)", deck_of(card_objects(0, 50'000)), one_card},
      {"1,000 cards", deck_of(card_objects(0, 1'000)), one_card},
      {"1,000 cards, Chinese words and English ones with readings", deck_of(mixed_cards(0, 1'000)),
       deck_of(mixed_cards(0, 2))},
      {"one card with a 40 MB meaning",
       deck_of(R"({"front":"word","back":")" + long_field(40'000'000) + "\"}"),
       deck_of(R"({"front":"word","back":")" + long_field(1) + "\"}")},
      {"a million cards", deck_of(card_objects(0, kMillion)), one_card},
      {"a million texts in a bare list", "[" + card_texts(0, kMillion) + "]", one_text},
      {"a million cards in decks inside decks",
       R"({"decks":[{"cards":[)" + card_objects(0, kMillion / 2) + R"(]},{"decks":[{"cards":[)" +
           card_objects(kMillion / 2, kMillion) + "]}]}]}",
       R"({"decks":[{"cards":[)" + card_objects(0, 1) + R"(]},{"decks":[{"cards":[)" +
           card_objects(1, 2) + "]}]}]}"},
      {"a remove list of a million fronts",
       R"({"name":"Deck","remove":[)" + card_texts(0, kMillion) + "]}",
       R"({"name":"Deck","remove":[)" + card_texts(0, 1) + "]}"},
  };
  const Growth empty = growth_of(R"({"name":"Deck","cards":[]})");
  std::printf("an empty deck's first pass, for the record: +%.2f MB (from files +%.2f MB)\n",
              empty.peak / 1e6, empty.file_backed / 1e6);
  for (const Shape& shape : shapes) {
    const double file = static_cast<double>(shape.text.size());
    // Code paged in varies by tens of kilobytes from one process to the next, which weighs on a
    // small deck's ratio: more rounds for it.
    const int rounds = zv_bench::bench_rounds(file < 1e6 ? 3 * zv_bench::kMinRounds : 0);
    std::vector<double> warmed, first, reference, from_files, above, above_anonymous;
    for (int round = 0; round < rounds; ++round) {
      warmed.push_back(growth_of(shape.text, shape.reference).peak / file);
      const Growth base = growth_of(shape.reference);
      const Growth pass = growth_of(shape.text);
      first.push_back(pass.peak / file);
      reference.push_back(base.peak / 1e6);
      from_files.push_back(base.file_backed / 1e6);
      above.push_back((pass.peak - base.peak) / file);
      above_anonymous.push_back((pass.anonymous - base.anonymous) / file);
    }
    const zv_bench::Spread warm = zv_bench::spread_of(warmed);
    const zv_bench::Spread cold = zv_bench::spread_of(above);
    std::printf(
        "%s: %.2f MB file\n  after a warm-up: peak ratio %.2f [%.2f-%.2f] (goal <= 4)\n  as a "
        "process's first pass: ratio %.2f; its reference +%.2f MB (from files +%.2f MB); above "
        "the reference: peak ratio %.2f [%.2f-%.2f] (goal <= 4), anonymous memory held after "
        "the pass %.2f\n",
        shape.name, file / 1e6, warm.median, warm.min, warm.max, zv_bench::spread_of(first).median,
        zv_bench::spread_of(reference).median, zv_bench::spread_of(from_files).median, cold.median,
        cold.min, cold.max, zv_bench::spread_of(above_anonymous).median);
    std::fflush(stdout);
  }
  std::printf("load average: %s\n", zv_bench::load_average().c_str());
  return 0;
}
