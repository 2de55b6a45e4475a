// Our own pages as a user meets them, every round in fresh processes, ours and the reference
// taking turns (A B A B):
// - the PSS of the whole process tree (the program and its web processes) with an overlay, a
//   card in flight, the hover card open on it and the speech window, against the tree of a bare
//   WebKitGTK window flying the same kind of item;
// - the time from start to the first card shown while busy processes keep every core loaded,
//   against a bare web view's first animation frame under the same load.
// Run it on a display: scripts/with-display build/bench/bench_web_tree_bench
// ZV_BENCH_ROUNDS sets the rounds (at least 5); ZV_BENCH_LOAD the busy processes (default:
// one per core); ZV_BENCH_PART "tree" or "first-card" measures that part alone.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../core/rounds.hpp"
#include "bare_view.hpp"
#include "flight_cpu.hpp"
#include "fresh_home.hpp"
#include "needs_display.hpp"
#include "tapped_program.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zorvane;
using namespace zorvane::bench;

constexpr int kDefaultRounds = 5;
constexpr auto kSettle = 3s;
constexpr auto kChildLimit = 90s;
constexpr double kTreeGoalMib = 350;
constexpr double kFirstCardGoalSeconds = 2.5;

// --- the rounds' children: each prints one line on its standard output ----------------------

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int own_tree() {
  testing::OverlayRig rig([](core::CoreState& state) {
    state.settings.speed = kSpeed;
    state.settings.hover = true;
    state.settings.speakOnAppear = false;
    state.settings.speakOnHover = false;
    testing::add_sample_deck(state);
  });
  if (const auto error = testing::open_own_pages(rig)) {
    say("error " + *error);
    return 1;
  }
  run_main_for(kSettle);
  say(std::to_string(tree_pss_kib()));
  return 0;
}

int bare_tree() {
  BareFlyingView bare(kSpeed);
  if (!bare.wait_flying(60s)) {
    say("error the bare page never flew");
    return 1;
  }
  run_main_for(kSettle);
  say(std::to_string(tree_pss_kib()));
  return 0;
}

// The program itself, saying "shown" at the first card an overlay shows.
int first_card(char* self) {
  run_tapped_program(self, say_at_first("overlay:shown", "shown"));
}

int bare_first_frame() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  BareFlyingView bare(kSpeed);
  if (!bare.wait_flying(60s)) return 1;
  say("shown");
  run_main_for(60s);
  return 0;
}

// --- the parent ------------------------------------------------------------------------------

struct ChildLine {
  std::string line;    // empty when none came in time
  double seconds = 0;  // from the spawn to the line
};

// Runs this program in the role, reads its first line, then ends it and waits for it.
ChildLine run_child(const std::string& role, const std::vector<std::string>& extra_env) {
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env = extra_env;
  for (char** entry = environ; *entry; ++entry) {
    const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const auto& set) {
      return name_of(set) == name_of(*entry);
    });
    if (!replaced) env.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string role_arg = role;
  char* argv[] = {self.data(), role_arg.data(), nullptr};
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ChildLine result;
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  std::string got;
  const auto deadline = start + kChildLimit;
  while (got.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  const auto end = std::chrono::steady_clock::now();
  if (const size_t newline = got.find('\n'); newline != std::string::npos) {
    result.line = got.substr(0, newline);
    result.seconds = std::chrono::duration<double>(end - start).count();
  }
  close(out[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return result;
}

// Nobody touches the bench's display: without this the idle pause would hide the cards.
constexpr const char* kWebTreeSettings = R"({"idlePauseMin": 0})";

// Busy processes, one per core unless told otherwise, for as long as the object lives.
class MachineLoad {
 public:
  explicit MachineLoad(long count) {
    for (long i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~MachineLoad() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

[[noreturn]] void give_up(const char* what, const ChildLine& child) {
  std::fprintf(stderr, "%s: %s\n", what, child.line.empty() ? "no answer" : child.line.c_str());
  std::exit(1);
}

// The number a child printed.
double figure(const ChildLine& child, const char* what) {
  if (child.line.empty() || child.line.starts_with("error")) give_up(what, child);
  return std::atof(child.line.c_str());
}

// The seconds until a child said "shown".
double time_to_shown(const ChildLine& child, const char* what) {
  if (child.line != "shown") give_up(what, child);
  return child.seconds;
}

void tree_rounds(int rounds) {
  const auto tree_mib = [](const char* role, const char* what) {
    return figure(run_child(role, {"NO_AT_BRIDGE=1"}), what) / 1024;
  };
  zv_bench::compare_rounds(
      rounds,
      {"tree PSS, overlay + hover card + speech", "MiB",
       [&] { return tree_mib("--own-tree", "own pages"); }},
      {"tree PSS, bare window", "MiB", [&] { return tree_mib("--bare-tree", "bare window"); }});
  std::printf("  goal: under %.0f MiB\n\n", kTreeGoalMib);
}

void first_card_rounds(int rounds, long load) {
  const MachineLoad busy(load);
  std::printf("%zu busy processes running\n", busy.size());
  zv_bench::compare_rounds(
      rounds,
      {"start to first card, loaded machine", "s",
       [] {
         const FreshHome home("zv-web-tree", kWebTreeSettings);
         return time_to_shown(run_child("--first-card", home.env()), "the program's first card");
       }},
      {"bare view's first frame, loaded machine", "s", [] {
         return time_to_shown(run_child("--bare-first-frame", {"NO_AT_BRIDGE=1"}),
                              "the bare view's first frame");
       }});
  std::printf("  goal: within %.1f s\n", kFirstCardGoalSeconds);
}

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atol(text) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "--first-card") return first_card(argv[0]);
  if (role == "--bare-first-frame") return bare_first_frame();
  if (!zv_bench::open_display()) return 1;
  if (role == "--own-tree") return own_tree();
  if (role == "--bare-tree") return bare_tree();
  const int rounds = zv_bench::bench_rounds(kDefaultRounds);
  const char* part = std::getenv("ZV_BENCH_PART");
  const std::string only = part ? part : "";
  if (only != "first-card") tree_rounds(rounds);
  if (only != "tree")
    first_card_rounds(rounds, env_number("ZV_BENCH_LOAD", sysconf(_SC_NPROCESSORS_ONLN)));
  return 0;
}
