// library.json and progress.json at 100,000 cards against Python's json module on the same
// files. Each round runs our load and save in a fresh process and then Python's in another
// (A B A B), as a user pays them at start; the saves are durable on both sides (flushed file,
// rename, flushed folder). Prints every round with its ratio, then median [min-max].

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library_fill.hpp"
#include "proc_memory.hpp"
#include "reference.hpp"
#include "rounds.hpp"
#include "zv_core/vocab/library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zv_core;

constexpr size_t kCards = 100'000;
using zv_bench::kNow;
constexpr int kDefaultRounds = 7;
constexpr int kWarmSaves = 10;

using Seconds = std::chrono::duration<double>;

template <class Work>
double seconds_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// One fresh process: the two files loaded as the core set-up loads them, then saved.
int measure_ours(const fs::path& folder) {
  // The allocator set as the program sets it, so every large save buffer is fresh memory there too.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  library::Library library;
  library::init_library(library, folder);
  library.clock = [] { return kNow; };
  const double library_load = seconds_of([&] { library::load_library(library); });
  const double progress_load = seconds_of([&] { library::load_progress(library); });
  const long long rss_loaded = zv_bench::self_status_kib("VmRSS:");
  const long long peak_loaded = zv_bench::self_status_kib("VmHWM:");
  const double library_save = seconds_of([&] {
    store::mark_dirty(library.library_store, store::Millis(0), store::Clock::now());
    library::save_library(library.library_store, library.decks, library::kLibraryVersion);
  });
  const double progress_save = seconds_of([&] {
    store::mark_dirty(library.progress_store, store::Millis(0), store::Clock::now());
    library::save_progress(library.progress_store, library.progress);
  });
  // The saves that follow exposures every few seconds while cards fly.
  // One card seen once more, then the save that follows, timed.
  const auto warm_save = [&](int card) {
    library::progress_entry_mut(library.progress,
                                std::string(library.decks[0].cards[card].id()))[library::SEEN] += 1;
    return seconds_of([&] {
      store::mark_dirty(library.progress_store, store::Millis(0), store::Clock::now());
      library::save_progress(library.progress_store, library.progress);
    });
  };
  std::vector<double> warm;
  for (int i = 0; i < kWarmSaves; ++i)
    warm.push_back(warm_save(i));
  // The same warm save as the running program makes it, handed to the writer thread: what the
  // core thread pays. Each write is waited for outside the timing, so none queues behind another.
  library.progress_store.write_behind = true;
  std::vector<double> behind;
  for (int i = 0; i < kWarmSaves; ++i) {
    behind.push_back(warm_save(i));
    store::finish_writes(library.progress_store);
  }
  // The same warm save into memory-backed files, where flushing costs nothing: what is left is
  // the core thread's own work, apart from the disk's.
  store::FileStore in_memory = store::make_store(
      fs::path("/dev/shm") / ("zv-library-bench-" + std::to_string(::getpid())) / "progress.json",
      false);
  std::vector<double> cpu;
  for (int i = 0; i < kWarmSaves; ++i) {
    cpu.push_back(seconds_of([&] {
      store::mark_dirty(in_memory, store::Millis(0), store::Clock::now());
      library::save_progress(in_memory, library.progress);
    }));
  }
  fs::remove_all(in_memory.path.parent_path());
  std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %.6f %lld %lld %lld %lld\n", library_load,
              progress_load, library_save, progress_save, zv_bench::spread_of(warm).median,
              zv_bench::spread_of(behind).median, zv_bench::spread_of(cpu).median, rss_loaded,
              peak_loaded, zv_bench::self_status_kib("VmRSS:"),
              zv_bench::self_status_kib("VmHWM:"));
  return 0;
}

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// The same steps in Python: json.load of each file, json.dumps in the file's form, written as
// durably as ours.
std::string python_round(const fs::path& folder) {
  static const std::string script =
      "import json,os,time,sys\n"
      "d=sys.argv[1]\n"
      "def load(n):\n"
      "  t=time.perf_counter()\n"
      "  with open(d+'/'+n,encoding='utf-8') as f: v=json.load(f)\n"
      "  return v,time.perf_counter()-t\n"
      "def save(v,n,**kw):\n"
      "  t=time.perf_counter()\n"
      "  p=d+'/py-'+n\n"
      "  with open(p+'.tmp','w',encoding='utf-8') as f:\n"
      "    f.write(json.dumps(v,ensure_ascii=False,**kw)); f.flush(); os.fsync(f.fileno())\n"
      "  os.rename(p+'.tmp',p)\n"
      "  fd=os.open(d,os.O_RDONLY); os.fsync(fd); os.close(fd)\n"
      "  return time.perf_counter()-t\n"
      "lib,ll=load('library.json')\n"
      "pro,pl=load('progress.json')\n"
      "ls=save(lib,'library.json',indent=2)\n"
      "ps=save(pro,'progress.json',separators=(',',':'))\n"
      "print(ll,pl,ls,ps)\n";
  ::setenv("ZV_BENCH_SCRIPT", script.c_str(), 1);
  return run(std::string(zv_bench::kSystemPython) + " -c \"$ZV_BENCH_SCRIPT\" '" + folder.native() +
             "'");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ours") return measure_ours(argv[2]);

  zv_bench::require_references(
      "loading and saving library.json and progress.json against Python's json module",
      {zv_bench::python_module("json", "python3")});
  const int rounds = zv_bench::bench_rounds(kDefaultRounds);
  const std::string load_at_start = zv_bench::load_average();
  const fs::path folder =
      fs::temp_directory_path() / ("zv-library-bench-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    library::Library built;
    library::init_library(built, folder);
    built.clock = [] { return kNow; };
    zv_bench::fill_library(built, kCards);
    zv_bench::save_library_files(built);
  }
  std::printf(
      "%zu cards, a progress record each; library.json %ju bytes, "
      "progress.json %ju bytes; %d rounds, each ours then Python, fresh processes\n",
      kCards, static_cast<uintmax_t>(fs::file_size(folder / "library.json")),
      static_cast<uintmax_t>(fs::file_size(folder / "progress.json")), rounds);

  const std::string self = fs::read_symlink("/proc/self/exe").native();
  std::map<std::string, std::vector<double>> figures;
  std::printf(
      "round  ours lib l+s  py lib l+s  ratio | ours pro l+s  py pro l+s  ratio | "
      "both ratio\n");
  for (int round = 0; round < rounds; ++round) {
    std::istringstream ours(run("'" + self + "' --ours '" + folder.native() + "'"));
    std::istringstream python(python_round(folder));
    double ll, pl, ls, ps, warm, behind, cpu, pll, ppl, pls, pps;
    long rss_loaded, peak_loaded, rss_saved, peak_saved;
    ours >> ll >> pl >> ls >> ps >> warm >> behind >> cpu >> rss_loaded >> peak_loaded >>
        rss_saved >> peak_saved;
    python >> pll >> ppl >> pls >> pps;
    if (!ours || !python) {
      std::fprintf(stderr, "round %d: a measuring process gave no figures\n", round);
      return 1;
    }
    const double lib_ratio = (ll + ls) / (pll + pls);
    const double pro_ratio = (pl + ps) / (ppl + pps);
    const double both_ratio = (ll + ls + pl + ps) / (pll + pls + ppl + pps);
    std::printf("%5d  %10.1f  %10.1f  %5.2f | %12.1f  %10.1f  %5.2f | %5.2f\n", round + 1,
                (ll + ls) * 1e3, (pll + pls) * 1e3, lib_ratio, (pl + ps) * 1e3, (ppl + pps) * 1e3,
                pro_ratio, both_ratio);
    const std::pair<const char*, double> values[] = {
        {"library.json load", ll},
        {"library.json save", ls},
        {"progress.json load", pl},
        {"progress.json save (first)", ps},
        {"progress.json save (warm)", warm},
        {"progress.json save (warm, core thread)", behind},
        {"progress.json save (warm, no disk)", cpu},
        {"python library.json load", pll},
        {"python library.json save", pls},
        {"python progress.json load", ppl},
        {"python progress.json save", pps},
        {"ratio library.json", lib_ratio},
        {"ratio progress.json", pro_ratio},
        {"ratio both files", both_ratio},
        {"RSS after load", static_cast<double>(rss_loaded)},
        {"peak RSS by the end of load", static_cast<double>(peak_loaded)},
        {"RSS after saves", static_cast<double>(rss_saved)},
        {"peak RSS by the end of saves", static_cast<double>(peak_saved)}};
    for (const auto& [name, value] : values)
      figures[name].push_back(value);
  }
  std::printf("median [min-max] over %d rounds:\n", rounds);
  for (const char* name :
       {"library.json load", "library.json save", "progress.json load",
        "progress.json save (first)", "progress.json save (warm)",
        "progress.json save (warm, core thread)", "progress.json save (warm, no disk)",
        "python library.json load", "python library.json save", "python progress.json load",
        "python progress.json save"})
    zv_bench::print_spread(name, figures[name], "ms", 1e3);
  for (const char* name : {"ratio library.json", "ratio progress.json", "ratio both files"})
    zv_bench::print_spread(name, figures[name], "x Python (goal at most 0.50)");
  for (const char* name : {"RSS after load", "peak RSS by the end of load", "RSS after saves",
                           "peak RSS by the end of saves"})
    zv_bench::print_spread(name, figures[name], "MiB (bench process)", 1.0 / 1024);
  std::printf(
      "  progress.json save goal: under 25 ms on the core thread: the running program hands the "
      "durable write to its writer thread (the core thread figure); the warm figure is the same "
      "save waited for\n");
  std::printf("load average at the start: %s, at the end: %s\n", load_at_start.c_str(),
              zv_bench::load_average().c_str());

  // Adding every card again with skip_existing: one front index per call, so 100,000 adds stay
  // linear in the size of the deck.
  library::Library loaded;
  library::init_library(loaded, folder);
  loaded.clock = [] { return kNow; };
  library::load_library(loaded);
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
  std::printf("add 2 x %zu cards, skipping existing fronts: %.3f s (second pass skipped %zu)\n",
              drafts.size(), add_s, added.skipped);
  fs::remove_all(folder);
  return 0;
}
