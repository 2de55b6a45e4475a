// Drops deck files into the inbox of a fresh data folder and applies them as the program does,
// each in a fresh process, printing the peak memory the pass added against the file's size
// (goal <= 4 for every shape):
// - 50,000 cards, the most one file carries, and 1,000 cards, an everyday deck;
// - one card whose meaning is a text of tens of megabytes;
// - a million cards in the "cards" list, as an export writes them;
// - a million cards as a bare list of texts;
// - a million cards in decks inside decks;
// - a remove list of a million fronts.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

struct Shape {
  const char* name;
  std::string text;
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

// Run in a fresh process: one pass over the data folder's inbox; prints the growth of the peak
// resident memory in bytes. Warmed, a pass over a deck of one card in another folder comes first,
// so what any pass costs once per process (the code paged in, the regular expressions compiled,
// the writer thread started) is not counted against the file.
int measure(const fs::path& data, bool warmed) {
  if (warmed) {
    const fs::path warm = data / "warm";
    fs::create_directories(warm / "inbox");
    std::ofstream(warm / "inbox" / "warm.json", std::ios::binary)
        << R"({"name":"Warm","cards":[{"front":"warm","back":"a first pass"}]})";
    if (!apply_inbox(warm)) return 1;
    // The peak starts again from here.
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  const long long before = zv_bench::self_status_kib("VmRSS:");
  if (!apply_inbox(data)) return 1;
  std::printf("%lld\n", (zv_bench::self_status_kib("VmHWM:") - before) * 1024);
  return 0;
}

double peak_of(const Shape& shape, bool warmed) {
  const fs::path data = fs::temp_directory_path() / ("zv-inbox-bench-" + std::to_string(getpid()));
  fs::create_directories(data / "inbox");
  std::ofstream(data / "inbox" / "deck.json", std::ios::binary) << shape.text;
  const std::string command = "\"" + fs::read_symlink("/proc/self/exe").string() + "\" " +
                              (warmed ? "--measure-warmed" : "--measure") + " \"" + data.string() +
                              "\"";
  FILE* child = ::popen(command.c_str(), "r");
  long long peak = 0;
  if (child && std::fscanf(child, "%lld", &peak) != 1) peak = 0;
  if (child) ::pclose(child);
  fs::remove_all(data);
  return static_cast<double>(peak);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2], false);
  if (argc == 3 && std::string(argv[1]) == "--measure-warmed") return measure(argv[2], true);
  std::printf("load average: %s\n", zv_bench::load_average().c_str());
  constexpr int kMillion = 1'000'000;
  const Shape shapes[] = {
      {"50,000 cards (the most one file carries)",
       R"({"name":"Deck","cards":[)" + card_objects(0, 50'000) + "]}"},
      {"1,000 cards", R"({"name":"Deck","cards":[)" + card_objects(0, 1'000) + "]}"},
      {"one card with a 40 MB meaning",
       R"({"name":"Deck","cards":[{"front":"word","back":")" + long_field(40'000'000) + "\"}]}"},
      {"a million cards", R"({"name":"Deck","cards":[)" + card_objects(0, kMillion) + "]}"},
      {"a million texts in a bare list", "[" + card_texts(0, kMillion) + "]"},
      {"a million cards in decks inside decks",
       R"({"decks":[{"cards":[)" + card_objects(0, kMillion / 2) + R"(]},{"decks":[{"cards":[)" +
           card_objects(kMillion / 2, kMillion) + "]}]}]}"},
      {"a remove list of a million fronts",
       R"({"name":"Deck","remove":[)" + card_texts(0, kMillion) + "]}"},
  };
  for (const Shape& shape : shapes) {
    const double file = static_cast<double>(shape.text.size());
    const double warmed = peak_of(shape, true);
    const double first = peak_of(shape, false);
    std::printf(
        "%s: %.2f MB file, peak +%.2f MB, ratio %.2f (goal <= 4); as a process's first pass +%.2f "
        "MB, ratio %.2f\n",
        shape.name, file / 1e6, warmed / 1e6, warmed / file, first / 1e6, first / file);
    std::fflush(stdout);
  }
  std::printf("load average: %s\n", zv_bench::load_average().c_str());
  return 0;
}
