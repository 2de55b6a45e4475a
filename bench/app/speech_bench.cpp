// Speech through the program's own voices, on a private sound server with a null sink: the
// time from a speech request to the first sound on the sink against espeak-ng writing the same
// text to the same sink in the same run; the CPU of the process tree with the speech window
// loaded and nothing spoken; and the memory (PSS) the speech window adds. Run under a display
// (scripts/with-display).

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../core/reference.hpp"
#include "conductor/window_events.hpp"
#include "main_loop.hpp"
#include "needs_display.hpp"
#include "program/startup.hpp"
#include "pulse_server.hpp"
#include "sound_probe.hpp"
#include "speech/requests.hpp"
#include "test_files.hpp"
#include "tray_core_thread.hpp"

// Last: it brings in Xlib, whose macros (None, True...) clash with names in the headers above.
#include "flight_cpu.hpp"

extern char** environ;

namespace {

using namespace zorvane;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr const char* kText = "Good morning, how are you today?";
constexpr int kRounds = 5;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double ms_since(Steady::time_point start, int64_t heard_at) {
  const auto heard = Steady::time_point(Steady::duration(heard_at));
  return std::chrono::duration<double, std::milli>(heard - start).count();
}

// espeak-ng's own output for the same text, played to the same sink by pacat.
double reference_ms(zorvane::testing::SoundProbe& probe) {
  probe.reset();
  const std::string command = std::string("espeak-ng --stdout -v en-us '") + kText +
                              "' | pacat --file-format=wav --latency-msec=100";
  std::string sh = "/bin/sh";
  std::string dash_c = "-c";
  std::string line = command;
  char* argv[] = {sh.data(), dash_c.data(), line.data(), nullptr};
  const auto start = Steady::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
  zorvane::testing::spin_until([&] { return probe.heard(); }, 20s);
  const double ms = probe.heard() ? ms_since(start, probe.heard_at()) : -1;
  waitpid(pid, nullptr, 0);
  return ms;
}

}  // namespace

int main() {
  zv_bench::require_references(
      "the program's speech to first sound against espeak-ng piped to pacat on the same sink",
      {zv_bench::program("espeak-ng", "espeak-ng"), zv_bench::program("pacat", "pulseaudio-utils"),
       zv_bench::program("pulseaudio", "pulseaudio")});
  if (!zv_bench::open_display()) return 1;
  zv_test::PulseServer pulse;
  if (!pulse.ok()) {
    std::cerr << "no sound server\n" << pulse.log();
    return 1;
  }
  zv_test::TempFolder folder;
  auto [tx, rx] = ipc::make_core_channel();
  auto app = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
  program::CoreHooks hooks;
  hooks.on_window_destroyed = conductor::on_window_destroyed;
  hooks.handle_page_ended = conductor::handle_page_ended;
  auto wiring = std::make_unique<program::Wiring>(app, tx, std::move(hooks));
  auto core = std::make_unique<zorvane::testing::CoreThread>(app, tx, std::move(rx), folder.path());

  bench::run_main_for(2s);
  const long long pss_before = bench::tree_pss_kib();
  const double idle_cpu_before = bench::tree_cpu_percent(10s);
  std::atomic<bool> ready = false;
  core->call([&](core::CoreState& state) {
    speech::with_speech_window(
        state, [&](core::CoreState&, const std::optional<std::string>& error) { ready = !error; });
  });
  zorvane::testing::spin_until([&] { return ready.load(); }, 60s);
  // The page's own start-up work (script compilation, the first collections) settles first.
  bench::run_main_for(15s);
  const long long pss_after = bench::tree_pss_kib();
  const double idle_cpu = bench::tree_cpu_percent(10s);

  zorvane::testing::SoundProbe probe(zv_test::PulseServer::monitor);
  const auto speak_and_time = [&]() -> double {
    std::atomic<bool> ended = false;
    probe.reset();
    const auto start = Steady::now();
    core->call([&](core::CoreState& state) {
      speech::SpeechRequest request;
      request.user = true;
      speech::request_speech(state, {kText, "", "", "", "en-US", "bench"}, std::move(request));
      state.speech.group_waiter = speech::GroupWaiter{
          [&](core::CoreState&, const speech::Json&) { ended = true; }, state.speech.current_token};
    });
    zorvane::testing::spin_until([&] { return probe.heard(); }, 30s);
    const double ms = probe.heard() ? ms_since(start, probe.heard_at()) : -1;
    zorvane::testing::spin_until([&] { return ended.load(); }, 60s);
    return ms;
  };
  const double cold = speak_and_time();
  std::vector<double> ours;
  std::vector<double> reference;
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(speak_and_time());
    reference.push_back(reference_ms(probe));
  }
  core->call([](core::CoreState& state) { speech::close_speech_window(state); });
  core->stop();

  const double ours_ms = median(ours);
  const double reference_ms_value = median(reference);
  std::cout << "request to first sound (warm page, median of " << kRounds << "): " << ours_ms
            << " ms\n"
            << "espeak-ng --stdout | pacat to first sound (median): " << reference_ms_value
            << " ms\n"
            << "ratio: " << (reference_ms_value > 0 ? ours_ms / reference_ms_value : 0)
            << " (goal <= 1.5)\n"
            << "first request, page just loaded (includes the device wake of 2 s): " << cold
            << " ms\n"
            << "CPU of the process tree, speech window loaded, nothing spoken: " << idle_cpu
            << " % of one core (before the window: " << idle_cpu_before << " %)\n"
            << "PSS added by the speech window: " << (pss_after - pss_before) / 1024 << " MiB\n";
  return 0;
}
