// What a card flying on the Touch Bar strip costs: CPU of the zv-touchbar process while one
// card flies, against the overlay's figure for one card (the whole program's process tree)
// measured in this same run. Run it on a display:
// scripts/with-display build/bench/bench_touchbar_bench

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <iomanip>
#include <iostream>
#include <optional>
#include <string>

#include "flight_cpu.hpp"
#include "needs_display.hpp"

extern char** environ;

namespace {

using namespace zorvane;
using namespace zorvane::bench;

// The helper on two pipes, as the main program runs it.
class Helper {
 public:
  Helper() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = std::string(ZV_BINARY_DIR) + "/app/zv-touchbar";
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Helper() {
    ::close(in_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) { (void)!::write(in_, line.data(), line.size()); }
  // Reads output until a line holds the text; false after 20 s.
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t found = output_.find(text);
      if (found != std::string::npos) {
        output_.erase(0, found + text.size());
        return true;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

// The card the overlay flies, as the main program sends it to the helper.
std::string show_line() {
  return R"({"cmd":"show","id":"bench","speed":)" + std::to_string(kSpeed) +
         R"(,"main":[{"text":"serendipity","style":"front","color":"#ffffff"}],)"
         R"("rest":[{"text":"a happy accident","style":"back"},)"
         R"({"text":"Finding it was pure serendipity.","style":"example"}]})"
         "\n";
}

std::optional<Flight> measure_touchbar() {
  Helper helper;
  if (helper.pid() <= 0 || !helper.wait_for(R"("event":"ready")")) return std::nullopt;
  run_main_for(2s);
  helper.send(show_line());
  if (!helper.wait_for(R"("event":"shown")")) return std::nullopt;
  return measure_flight(std::chrono::steady_clock::now(), helper.pid());
}

}  // namespace

int main() {
  if (!zv_bench::open_display()) return 1;
  const Figures overlay = measure_overlay();
  testing::spin_until([] { return process_tree().size() == 1; }, 10s);
  const std::optional<Flight> touchbar = measure_touchbar();
  if (!touchbar) {
    std::cerr << "the helper did not fly its card\n";
    return 1;
  }
  std::cout << std::fixed << std::setprecision(2);
  std::cout << "one card flying, 1-9 s into its flight:   zv-touchbar " << touchbar->early_cpu
            << " %, overlay " << overlay.flight.early_cpu << " %, ratio "
            << touchbar->early_cpu / overlay.flight.early_cpu << " (goal <= 1)\n";
  std::cout << "one card flying, 10-18 s into its flight: zv-touchbar " << touchbar->late_cpu
            << " %, overlay " << overlay.flight.late_cpu << " %, ratio "
            << touchbar->late_cpu / overlay.flight.late_cpu << " (goal <= 1)\n";
  return 0;
}
