// Load and save of a 20 MB library-shaped file and of a 100,000-key object, against Python's
// json module on the same files in the same run. Prints seconds and the ratio (ours / Python's).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "reference.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"

namespace {

namespace fs = std::filesystem;
using zv_core::Json;
namespace json = zv_core::json;
namespace store = zv_core::store;

// Builds one deck of cards in memory. Size is steered by a running estimate rather than by
// serializing, so the real file size can differ from the target; compare prints the real one.
Json library_shaped(size_t target_bytes) {
  Json cards = Json::array();
  size_t estimate = 0;
  for (int i = 0; estimate < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    Json card = Json::object();
    card["id"] = n + "AbCdEfGh";
    card["front"] = std::string("word ").append(n);
    card["reading"] = "/wɜːd/";
    card["back"] = std::string("词语释义，第 ").append(n).append(" 条");
    card["example"] = std::string("An example sentence that uses the word number ").append(n);
    card["note"] = std::string("笔记 note ").append(std::to_string(i * 7));
    // A flat 230 bytes is counted per card, whatever its text: a target of 20,000,000 stops the
    // loop after 86,957 cards.
    estimate += 230;
    cards.push_back(std::move(card));
  }
  Json deck = Json::object();
  deck["id"] = "deck1";
  deck["name"] = "Big deck";
  deck["color"] = "#34d399";
  deck["enabled"] = true;
  deck["lang"] = "auto";
  deck["createdAt"] = 1700000000000.0;
  // Moved, as the deck is below, so the tens of thousands of cards are not copied.
  deck["cards"] = std::move(cards);
  Json library = Json::object();
  library["version"] = 1;
  library["decks"] = Json::array({std::move(deck)});
  return library;
}

// One flat object with many keys, each holding a short array of two integers and a fraction, so
// that key handling weighs more than long texts.
Json many_keys(int count) {
  Json object = Json::object();
  for (int i = 0; i < count; ++i)
    object[std::string("card-").append(std::to_string(i))] = Json::array({1, i, 0.5});
  return object;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy to sort. The list must not be empty; five values give index 2, the middle
// one, and an even count gives the upper of the two middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median seconds of a load, serialize and save, or -1 as soon as one round fails. The output goes
// to a sibling file, so every round, and Python after it, reads the same input.
double ours(const fs::path& path, json::Form form, int rounds) {
  std::vector<double> times;
  const fs::path out = path.string() + ".ours";
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto value = store::load_json(path);
    if (!value || !store::save_file(out, json::serialize(*value, form))) return -1;
    // The clock is read before the loaded value goes out of scope, so freeing it is not counted.
    times.push_back(seconds_since(start));
  }
  return median(times);
}

// The script times its own rounds and prints only their median, so starting the interpreter and
// importing modules stay out of the figure. Non-ASCII text is written as it is, and the compact
// form drops the spaces Python puts after separators by default.
double python(const fs::path& path, bool pretty, int rounds) {
  const std::string script =
      "import json,time,statistics,sys\n"
      "p=sys.argv[1]; ts=[]\n"
      "for _ in range(" +
      std::to_string(rounds) +
      "):\n"
      "  t=time.perf_counter()\n"
      "  with open(p,encoding='utf-8') as f: v=json.load(f)\n"
      "  with open(p+'.py','w',encoding='utf-8') as f: json.dump(v,f,ensure_ascii=False" +
      (pretty ? ",indent=2" : ",separators=(',',':')") +
      ")\n"
      "  ts.append(time.perf_counter()-t)\n"
      "print(statistics.median(ts))\n";
  const fs::path script_path = path.parent_path() / "bench.py";
  store::save_file(script_path, script);
  const std::string command =
      std::string(zv_bench::kSystemPython) + " " + script_path.string() + " " + path.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[64] = {};
  const bool read = fgets(buffer, sizeof buffer, pipe) != nullptr;
  pclose(pipe);
  // A script that stops before printing leaves nothing to read, which gives -1.
  return read ? std::stod(buffer) : -1;
}

void compare(const char* name, const fs::path& path, json::Form form) {
  constexpr int kRounds = 5;
  const double mine = ours(path, form, kRounds);
  // The layout follows the form passed to our side, so both write the same kind of file.
  const double theirs = python(path, form == json::Form::pretty, kRounds);
  std::printf("%-28s %8.1f MB  ours %.3f s  python %.3f s  ratio %.2f\n", name,
              static_cast<double>(fs::file_size(path)) / 1e6, mine, theirs, mine / theirs);
}

}  // namespace

int main() {
  zv_bench::require_references(
      "our load and save of JSON files against Python's json module on the same files",
      {zv_bench::python_module("json", "python3")});
  // mkdtemp replaces the six X's in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "zv-json-bench-XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  const fs::path library = folder / "library.json";
  const fs::path keys = folder / "progress.json";
  // Both inputs are written before any timing starts.
  store::save_file(library, json::serialize(library_shaped(20'000'000), json::Form::pretty));
  store::save_file(keys, json::serialize(many_keys(100'000), json::Form::compact));
  std::printf("load + save, median of 5 (goal: ratio <= 1.0)\n");
  compare("library-shaped, pretty", library, json::Form::pretty);
  compare("100,000-key object, compact", keys, json::Form::compact);
  // The script and both sides' outputs lie beside the inputs, so this removes them too.
  fs::remove_all(folder);
}
