// What the program costs while nothing happens: the real program as its own main runs it, with
// the display on, an empty library and no book, against a bare static WebKitGTK window, each
// round in fresh processes, ours and the reference taking turns (A B A B). The figure is the
// CPU of each process tree in percent of one core; beside it, how often the program's core
// thread woke. Two states: the display on with the user at the keyboard, and the display hidden
// once nobody has touched it for the idle pause (a minute). Goal: the program within 0.1 % of a
// core of the bare window in both.
// Run it on a display: scripts/with-display build/bench/bench_idle_bench
// ZV_BENCH_ROUNDS sets the rounds (at least 5), ZV_IDLE_SECONDS each measure's span (default 30),
// ZV_BENCH_PART "on" or "away" measures that state alone.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "../core/rounds.hpp"
#include "bare_view.hpp"
#include "child_program.hpp"
#include "flight_cpu.hpp"
#include "fresh_home.hpp"
#include "needs_display.hpp"
#include "tapped_program.hpp"
#include "thread_cpu.hpp"

namespace {

using namespace zorvane;
using namespace zorvane::bench;

constexpr double kGoalPoints = 0.1;
constexpr auto kSettle = 5s;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// --- the rounds' children --------------------------------------------------------------------

// The program, saying "ready" at the first overlay page ready.
int run_program(char* self) {
  run_tapped_program(self, say_at_first("overlay:ready", "ready"));
}

// A transparent window over the primary display, as the overlay is, showing a still line of text.
int run_bare() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebView* view = transparent_overlay_view();
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event) {
                     if (event == WEBKIT_LOAD_FINISHED) say("ready");
                   }),
                   nullptr);
  webkit_web_view_load_html(
      view, "<html><body style='background:transparent;color:#fff'>serendipity</body></html>",
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// --- the parent ------------------------------------------------------------------------------

// The user at the desktop: the display stays on.
void touch_display() {
  static Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  static int x = 0;
  XTestFakeMotionEvent(display, -1, 10 + (x++ % 2), 10, CurrentTime);
  XFlush(display);
}

// Context switches of the thread named `name` in the process.
long long thread_switches(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  long long switches = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string task = tasks + "/" + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        switches += std::atoll(line.c_str() + line.find(':') + 1);
  }
  closedir(dir);
  return switches;
}

struct Measure {
  double cpu = 0;
  double core_wakes_per_minute = 0;
};

// A child that said "ready"; with `away`, once its display has hidden with nobody at the
// keyboard, its overlay's process gone.
Measure measure_child(const char* role, const std::vector<std::string>& env,
                      std::chrono::seconds span, bool away) {
  touch_display();
  ChildProgram child(role, env);
  const auto first = child.line(120s);
  if (first != "ready") {
    std::fprintf(stderr, "%s did not get going: %s\n", role, first ? first->c_str() : "no answer");
    std::exit(1);
  }
  if (away &&
      !testing::spin_until([&] { return testing::web_processes(child.pid()).empty(); }, 150s)) {
    std::fprintf(stderr, "the display did not hide with nobody at the keyboard\n");
    std::exit(1);
  }
  run_main_for(kSettle);
  const long long before = thread_switches(child.pid(), "core");
  const auto runtimes = thread_runtimes({child.pid()});
  const auto start = std::chrono::steady_clock::now();
  run_main_for(span);
  const double elapsed_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  Measure measure;
  measure.cpu = static_cast<double>(runtime_since(runtimes, {child.pid()})) / elapsed_ns * 100;
  measure.core_wakes_per_minute =
      static_cast<double>(thread_switches(child.pid(), "core") - before) * 60.0 /
      static_cast<double>(span.count());
  return measure;
}

// One side by side: the program in the state named against the bare window, round by round.
bool compare(const char* what, const char* settings, bool away, int rounds,
             std::chrono::seconds span) {
  std::printf("\n%s; load average before: %s\n", what, zv_bench::load_average().c_str());
  std::vector<double> wakes, ours, differences;
  zv_bench::compare_rounds(rounds,
                           {"program, empty library", "% of a core",
                            [&] {
                              const FreshHome home("zv-idle", settings);
                              home.write_data("library.json", R"({"version": 1, "decks": []})");
                              const Measure m = measure_child("--program", home.env(), span, away);
                              wakes.push_back(m.core_wakes_per_minute);
                              ours.push_back(m.cpu);
                              return m.cpu;
                            }},
                           {"bare static WebKitGTK window", "% of a core", [&] {
                              const Measure m =
                                  measure_child("--bare", {"NO_AT_BRIDGE=1"}, span, false);
                              differences.push_back(ours.back() - m.cpu);
                              return m.cpu;
                            }});
  zv_bench::print_spread("program minus bare window", differences, "points of a core");
  zv_bench::print_spread("core thread wake-ups", wakes, "a minute");
  std::printf("load average after: %s\n", zv_bench::load_average().c_str());
  const bool met = zv_bench::spread_of(differences).median <= kGoalPoints;
  std::printf("goal: within %.1f points of the bare window: %s\n", kGoalPoints,
              met ? "met" : "NOT MET");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "--program") return run_program(argv[0]);
  if (role == "--bare") return run_bare();
  if (!zv_bench::open_display()) return 1;
  const char* seconds_text = std::getenv("ZV_IDLE_SECONDS");
  const std::chrono::seconds span(seconds_text && *seconds_text ? std::atoi(seconds_text) : 30);
  const int rounds = zv_bench::bench_rounds(5);
  const char* part_text = std::getenv("ZV_BENCH_PART");
  const std::string part = part_text ? part_text : "";
  if (part.empty() || part == "on")
    compare("Display on, the user at the keyboard", "{}", false, rounds, span);
  // The shortest idle pause the settings allow: a minute.
  if (part.empty() || part == "away")
    compare("Display hidden, the user away", R"({"idlePauseMin": 1})", true, rounds, span);
  return 0;
}
