// What the flying cards cost the whole program: CPU of the process tree (the web processes
// included) while the display is on and nothing flies, CPU while one card flies against a
// bare transparent WebKitGTK window animating the same kind of element in this same run, and
// the tree's total PSS. Run it on a display: scripts/with-display build/bench/bench_overlay_bench

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "overlay_support.hpp"

namespace {

using namespace zorvane;
using namespace std::chrono_literals;

constexpr auto kSpan = 8s;
constexpr int kSpeed = 70;  // the default speed, px/s

// /proc/<pid>/stat fields after the command name, which may itself hold ") ".
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string field; rest >> field;)
    fields.push_back(field);
  return fields;
}

long long field_number(const std::vector<std::string>& fields, size_t index) {
  if (index >= fields.size()) return 0;
  long long value = 0;
  std::from_chars(fields[index].data(), fields[index].data() + fields[index].size(), value);
  return value;
}

// This process and every descendant.
std::vector<pid_t> process_tree() {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const auto fields = stat_fields(pid);
    if (!fields.empty()) all.emplace_back(pid, static_cast<pid_t>(field_number(fields, 1)));
  }
  std::vector<pid_t> tree{getpid()};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

// User and system clock ticks of the tree (utime, stime: fields 14 and 15 of stat).
long long tree_ticks() {
  long long ticks = 0;
  for (pid_t pid : process_tree()) {
    const auto fields = stat_fields(pid);
    ticks += field_number(fields, 11) + field_number(fields, 12);
  }
  return ticks;
}

long long tree_pss_kib() {
  long long total = 0;
  for (pid_t pid : process_tree()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("Pss:")) continue;
      const size_t digits = line.find_first_of("0123456789");
      long long value = 0;
      if (digits != std::string::npos)
        std::from_chars(line.data() + digits, line.data() + line.size(), value);
      total += value;
    }
  }
  return total;
}

void run_main_for(std::chrono::milliseconds span) {
  testing::spin_until([] { return false; }, span);
}

// CPU of the tree in percent of one core over the span, the main loop running.
double tree_cpu_percent(std::chrono::milliseconds span) {
  const long long before = tree_ticks();
  const auto start = std::chrono::steady_clock::now();
  run_main_for(span);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(tree_ticks() - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
         seconds * 100;
}

// Two stretches of one flight, timed from the moment the item starts to fly: early on (its
// part reports still pending, the item coming into view) and later (fully in view).
constexpr auto kEarly = 1s;
constexpr auto kLate = 10s;

struct Flight {
  double early_cpu = 0;
  double late_cpu = 0;
};

Flight measure_flight(std::chrono::steady_clock::time_point started) {
  Flight flight;
  run_main_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      started + kEarly - std::chrono::steady_clock::now()));
  flight.early_cpu = tree_cpu_percent(kSpan);
  run_main_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      started + kLate - std::chrono::steady_clock::now()));
  flight.late_cpu = tree_cpu_percent(kSpan);
  return flight;
}

struct Figures {
  double idle_cpu = 0;
  Flight flight;
  long long pss_kib = 0;
  bool left_early = false;
};

Figures measure_overlay() {
  testing::OverlayRig rig([](core::CoreState& state) {
    state.settings.speed = kSpeed;
    state.settings.speakOnAppear = false;
    state.settings.speakOnHover = false;
    testing::add_sample_deck(state);
  });
  Figures figures;
  const auto label = rig.show_overlays();
  if (!label) {
    std::cerr << "no overlay window became ready\n";
    return figures;
  }
  run_main_for(2s);
  figures.idle_cpu = tree_cpu_percent(kSpan);
  rig.on_core([](core::CoreState& state) { return engine::spawn_next_card(state); });
  rig.wait_for(*label, "overlay:shown");
  figures.flight = measure_flight(std::chrono::steady_clock::now());
  figures.pss_kib = tree_pss_kib();
  figures.left_early = rig.count(*label, "overlay:gone") > 0;
  return figures;
}

// The same kind of item, flying the same way, in a bare transparent web view.
const char* kReferencePage = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
.dm { position: absolute; left: 0; top: 300px; display: inline-flex; flex-direction: column;
  white-space: nowrap; font: 24px/1.25 sans-serif; color: #fff; opacity: 0.85;
  padding: 0.3em 0.9em 0.32em 0.72em; border-radius: 1.05em; background: rgba(22, 23, 28, 0.8);
  box-shadow: inset 0 0 0 1px rgba(255, 255, 255, 0.1), 0 4px 16px rgba(0, 0, 0, 0.22);
  will-change: transform; }
.ex { font-size: 0.72em; }
</style></head><body><div class="dm"><div><b>serendipity</b> a happy accident</div>
<div class="ex">Finding it was pure serendipity.</div></div><script>
const item = document.querySelector(".dm");
const width = item.offsetWidth, stage = innerWidth;
item.animate([{ transform: `translate3d(${stage}px, 0, 0)` },
              { transform: `translate3d(${-width}px, 0, 0)` }],
             { duration: (stage + width) / SPEED * 1000, easing: "linear", fill: "both" });
document.title = "flying";
</script></body></html>)";

Flight measure_reference() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  GdkScreen* screen = gtk_widget_get_screen(window);
  gtk_widget_set_visual(window, gdk_screen_get_rgba_visual(screen));
  gtk_widget_set_app_paintable(window, TRUE);
  GdkRectangle area{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  gtk_window_resize(GTK_WINDOW(window), area.width, area.height);
  GtkWidget* view = webkit_web_view_new();
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string page = kReferencePage;
  page.replace(page.find("SPEED"), 5, std::to_string(kSpeed));
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
  gtk_widget_show_all(window);
  testing::spin_until(
      [view] {
        const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
        return title && std::string(title) == "flying";
      },
      20s);
  const Flight flight = measure_flight(std::chrono::steady_clock::now());
  gtk_widget_destroy(window);
  return flight;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "no display: run under scripts/with-display\n";
    return 1;
  }
  const Figures overlay = measure_overlay();
  // Let the overlay's web processes end before the reference is measured.
  testing::spin_until([] { return process_tree().size() == 1; }, 10s);
  const Flight reference = measure_reference();

  std::cout << std::fixed << std::setprecision(1);
  std::cout << "process tree CPU, display on, nothing flying: " << overlay.idle_cpu << " %\n";
  std::cout << "one card flying, 1-9 s into its flight:   overlay " << overlay.flight.early_cpu
            << " %, bare web view " << reference.early_cpu << " %, ratio "
            << overlay.flight.early_cpu / reference.early_cpu << "\n";
  std::cout << "one card flying, 10-18 s into its flight: overlay " << overlay.flight.late_cpu
            << " %, bare web view " << reference.late_cpu << " %, ratio "
            << overlay.flight.late_cpu / reference.late_cpu << "\n";
  std::cout << "process tree PSS while a card flies: " << overlay.pss_kib / 1024 << " MiB\n";
  if (overlay.left_early) std::cout << "(the card left before the end of the measure)\n";
  return 0;
}
