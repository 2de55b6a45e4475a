// zv-audio under churn: ten players starting and stopping for 60 s against a private sound
// server. Prints the helper's CPU time against the server's over the same span (the helper
// should sleep between changes), its CPU while nothing changes, and the time from a player's
// start to the line that lists it against the time a bare process takes to start and end.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../core/reference.hpp"
#include "child_process.hpp"
#include "pulse_server.hpp"
#include "zv_core/base/json.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using zv_audio_test::Child;
using zv_core::Json;

// One step every 600 ms for 60 s makes at most 100 steps, each a start or a stop of one player.
constexpr auto kChurn = 60s;
constexpr auto kStep = 600ms;
constexpr size_t kPlayers = 10;

// User and system CPU time of a process so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or a ')', so the split
  // begins after the last ')'. An unreadable file gives empty text and so a CPU time of 0.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (const char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  // After the name: state is field 0, utime field 11, stime field 12.
  const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  // Ticks become milliseconds by the system's rate: at 100 ticks a second, 250 ticks are 2500 ms,
  // and nothing finer than 10 ms shows.
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Takes the socket's path from the server's address and reads the pid file beside it. The result
// is 0 when no number can be read there.
pid_t server_pid(const zv_test::PulseServer& server) {
  const std::filesystem::path socket = server.server().substr(std::string("unix:").size());
  pid_t pid = 0;
  std::ifstream(socket.parent_path() / "pid") >> pid;
  return pid;
}

bool lists(const std::string& line, pid_t pid) {
  // With exceptions off, a line that is not JSON parses to a discarded value, which the object
  // check below turns into false.
  const Json report = Json::parse(line, nullptr, false);
  if (!report.is_object()) return false;
  for (const Json& entry : report["procs"]) {
    if (entry["pid"] == pid) return true;
  }
  return false;
}

// Reads the helper's lines until one answers `done`; false after 10 s without.
template <class Done>
bool read_until(Child& watcher, Done done) {
  // The 10 s run anew for each line, so a helper that keeps printing can hold this loop longer.
  // Lines that don't answer are consumed and not seen by later calls.
  while (auto line = watcher.next_line(10s)) {
    if (done(*line)) return true;
  }
  return false;
}

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Sorts its own copy and rounds the index down: for 20 values and a share of 0.5, 9.5 becomes 9,
// the tenth smallest.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

double bare_process_ms() {
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    const auto start = Steady::now();
    Child bare({"true"}, false);
    bare.wait_exit(10s);
    times.push_back(ms_since(start));
  }
  return percentile(times, 0.5);
}

}  // namespace

int main() {
  zv_bench::require_references(
      "zv-audio's CPU against the sound server's under churn, and its report time against a "
      "bare process start",
      {zv_bench::program("pacat", "pulseaudio-utils"),
       zv_bench::program("pulseaudio", "pulseaudio")});
  zv_test::PulseServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "no sound server: %s\n", server.log().c_str());
    return 1;
  }
  const pid_t server_process = server_pid(server);
  Child watcher({std::string(ZV_BINARY_DIR) + "/app/zv-audio"}, true);
  // Waiting for the first line keeps the helper's work before it out of the idle measurement.
  if (!watcher.next_line(10s)) return 1;

  const double idle_before = cpu_ms(watcher.pid());
  std::this_thread::sleep_for(10s);
  const double idle_cpu = cpu_ms(watcher.pid()) - idle_before;

  std::array<std::unique_ptr<Child>, kPlayers> players;
  std::vector<double> latencies;
  const double helper_before = cpu_ms(watcher.pid());
  const double server_before = cpu_ms(server_process);
  const auto start = Steady::now();
  for (size_t step = 0; Steady::now() - start < kChurn; ++step) {
    // As 3 and 10 share no factor, ten steps visit each slot once: 0, 3, 6, 9, 2, 5, 8, 1, 4, 7.
    // Rounds of ten starts and ten stops therefore alternate.
    std::unique_ptr<Child>& slot = players[(step * 3) % kPlayers];
    if (slot) {
      // The pid is kept first because the slot is empty after the reset.
      const pid_t gone = slot->pid();
      slot.reset();
      read_until(watcher, [&](const std::string& line) { return !lists(line, gone); });
    } else {
      const auto started = Steady::now();
      slot = std::make_unique<Child>(
          std::vector<std::string>{"pacat", "--raw", "-d", zv_test::PulseServer::sink, "/dev/zero"},
          false);
      const pid_t pid = slot->pid();
      // A start not listed in time adds no latency, so the printed number of starts counts only
      // those seen.
      if (read_until(watcher, [&](const std::string& line) { return lists(line, pid); })) {
        latencies.push_back(ms_since(started));
      }
    }
    // The deadline is counted from the start of the churn, so one slow step does not shift the
    // later ones.
    std::this_thread::sleep_until(start + (step + 1) * kStep);
  }
  // Both CPU times are read before the remaining players are dropped and the bare processes run,
  // which keeps that work out of the comparison.
  const double helper_cpu = cpu_ms(watcher.pid()) - helper_before;
  const double server_cpu = cpu_ms(server_process) - server_before;
  for (auto& player : players)
    player.reset();
  const double bare = bare_process_ms();

  std::printf(
      "zv-audio CPU over %lld s of churn: %.0f ms; the sound server's: %.0f ms; ratio %.3f\n",
      static_cast<long long>(kChurn.count()), helper_cpu, server_cpu,
      server_cpu > 0 ? helper_cpu / server_cpu : 0.0);
  std::printf("zv-audio CPU over 10 s without changes: %.0f ms\n", idle_cpu);
  std::printf(
      "player start to its line (%zu starts): median %.1f ms, p90 %.1f ms; "
      "a bare process start and end: %.1f ms; ratio %.2f\n",
      latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9), bare,
      bare > 0 ? percentile(latencies, 0.5) / bare : 0.0);
  return 0;
}
