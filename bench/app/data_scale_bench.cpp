// The running program with 1,000 and with 100,000 cards: the core thread's CPU while cards fly
// at the default pace (the saves that exposures bring included), and the UI process's PSS once
// the library is loaded and again after those saves. Every round starts the real program afresh,
// 1,000 cards then 100,000 (A B A B); the 1,000-card run is the reference of the ratios. Memory
// has a reference of its own in each round: a bare transparent WebKit window flying one item, in a
// fresh process of its own as the program is, which is the least any process showing our pages
// can weigh on this machine.
// Run it on a display: scripts/with-display build/bench/bench_data_scale_bench

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../core/library_fill.hpp"
#include "../core/proc_memory.hpp"
#include "../core/rounds.hpp"
#include "bare_view.hpp"
#include "flight_cpu.hpp"
#include "needs_display.hpp"
#include "running_program.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvane::testing::RunningProgram;

constexpr auto kSettle = 5s;
constexpr auto kFlying = 30s;
constexpr int kDefaultRounds = 5;
constexpr const char* kBareViewArg = "--bare-view";

long long pss_kib(pid_t pid) {
  return zv_bench::proc_kib(zv_bench::smaps_rollup(pid), {"Pss:"}).value_or(0);
}

// utime + stime of the program's thread named "core".
long long core_thread_ticks(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "core") continue;
    std::string line;
    std::getline(std::ifstream(task.path() / "stat"), line);
    std::vector<long long> fields;
    size_t at = line.rfind(')') + 2;
    while (at < line.size()) {
      const size_t end = line.find(' ', at);
      fields.push_back(std::atoll(line.substr(at, end - at).c_str()));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return fields.size() > 12 ? fields[11] + fields[12] : 0;
  }
  return -1;
}

// The reference process: says "flying" on its output once its item is in flight, then runs
// until it is killed.
int run_bare_view() {
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!zv_bench::open_display()) return 1;
  zorvane::bench::BareFlyingView view(zorvane::bench::kSpeed);
  if (!view.wait_flying(120s)) return 1;
  std::printf("flying\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

// The reference's PSS, read as long after it flies as the program's is after its set-up; 0 when
// the reference never flew.
double bare_view_pss_mib() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string self = "/proc/self/exe";
  std::string arg = kBareViewArg;
  char* argv[] = {self.data(), arg.data(), nullptr};
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  FILE* said = fdopen(out[0], "r");
  char line[32] = {};
  const bool flying =
      spawned && said && std::fgets(line, sizeof line, said) && std::string(line) == "flying\n";
  double pss = 0;
  if (flying) {
    std::this_thread::sleep_for(kSettle);
    pss = static_cast<double>(pss_kib(pid)) / 1024;
  }
  if (said) std::fclose(said);
  if (spawned) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return pss;
}

struct Run {
  double core_cpu_percent = 0;
  double pss_loaded_mib = 0;
  double pss_saved_mib = 0;
  bool saved = false;
};

Run run_program(size_t cards) {
  const fs::path temp = fs::temp_directory_path() / ("zv-data-scale-" + std::to_string(getpid()));
  fs::remove_all(temp);
  const fs::path data = temp / "data";
  const fs::path runtime = temp / "runtime";
  fs::create_directories(data);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  {
    zv_core::library::Library library;
    zv_core::library::init_library(library, data);
    zv_bench::fill_library(library, cards);
    zv_bench::save_library_files(library);
  }
  // Nobody touches the bench's display, so the idle pause would stop the cards after minutes.
  std::ofstream(data / "settings.json") << R"({"idlePauseMin": 0})";
  const auto progress_written = fs::last_write_time(data / "progress.json");
  Run run;
  {
    RunningProgram program({"ZV_USER_DATA=" + data.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                            "HOME=" + temp.string(), "NO_AT_BRIDGE=1"});
    if (!program.started() || !zorvane::testing::wait_for_set_up(runtime, 120s)) {
      std::fprintf(stderr, "the program did not start\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(kSettle);
    run.pss_loaded_mib = static_cast<double>(pss_kib(program.pid())) / 1024;
    const long long before = core_thread_ticks(program.pid());
    std::this_thread::sleep_for(kFlying);
    const long long after = core_thread_ticks(program.pid());
    run.pss_saved_mib = static_cast<double>(pss_kib(program.pid())) / 1024;
    run.core_cpu_percent = static_cast<double>(after - before) * 100.0 /
                           static_cast<double>(sysconf(_SC_CLK_TCK)) /
                           std::chrono::duration<double>(kFlying).count();
    run.saved = fs::last_write_time(data / "progress.json") != progress_written;
    program.signal(SIGKILL);
    program.wait_exit(20s);
  }
  fs::remove_all(temp);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kBareViewArg) return run_bare_view();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "run on a display: scripts/with-display %s\n", "bench_data_scale_bench");
    return 1;
  }
  const int rounds = zv_bench::bench_rounds(kDefaultRounds);
  const std::string load_at_start = zv_bench::load_average();
  std::map<std::string, std::vector<double>> figures;
  std::printf(
      "round | 1,000 cards: core CPU %%  PSS loaded  PSS after saves | 100,000 cards: "
      "core CPU %%  PSS loaded  PSS after saves | CPU ratio | bare window PSS\n");
  for (int round = 0; round < rounds; ++round) {
    const double bare = bare_view_pss_mib();
    const Run small = run_program(1'000);
    const Run large = run_program(100'000);
    const double ratio = large.core_cpu_percent / std::max(small.core_cpu_percent, 0.01);
    std::printf("%5d | %20.2f  %10.1f  %15.1f | %22.2f  %10.1f  %15.1f | %9.2f | %15.1f%s\n",
                round + 1, small.core_cpu_percent, small.pss_loaded_mib, small.pss_saved_mib,
                large.core_cpu_percent, large.pss_loaded_mib, large.pss_saved_mib, ratio, bare,
                small.saved && large.saved ? "" : "  (no progress save seen)");
    std::printf("      load average: %s\n", zv_bench::load_average().c_str());
    std::fflush(stdout);
    figures["1,000 cards: core thread CPU %"].push_back(small.core_cpu_percent);
    figures["100,000 cards: core thread CPU %"].push_back(large.core_cpu_percent);
    figures["CPU ratio 100,000 / 1,000"].push_back(ratio);
    figures["1,000 cards: UI PSS loaded, MiB"].push_back(small.pss_loaded_mib);
    figures["1,000 cards: UI PSS after saves, MiB"].push_back(small.pss_saved_mib);
    figures["100,000 cards: UI PSS loaded, MiB"].push_back(large.pss_loaded_mib);
    figures["100,000 cards: UI PSS after saves, MiB"].push_back(large.pss_saved_mib);
    figures["bare WebKit window: PSS, MiB"].push_back(bare);
    figures["100,000 cards: UI PSS after saves beyond the bare window, MiB"].push_back(
        large.pss_saved_mib - bare);
  }
  std::printf("median [min-max] over %d rounds (%lld s of flying each):\n", rounds,
              static_cast<long long>(kFlying.count()));
  for (const auto& [name, values] : figures)
    zv_bench::print_spread(name, values, "");
  std::printf("  goal: UI process under 90 MiB PSS with 100,000 cards loaded and after saves\n");
  std::printf("load average at the start: %s, at the end: %s\n", load_at_start.c_str(),
              zv_bench::load_average().c_str());
  return 0;
}
