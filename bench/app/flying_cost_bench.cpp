// What four flying cards cost the machine: the real program as its own main runs it, with the
// first start's sample decks and four cards kept in flight, against a bare transparent
// WebKitGTK window (default paint policy) flying four items of the same look, each round in
// fresh processes, taking turns (A B A B). Figures: CPU of the process tree plus the X server
// and the compositing manager (the cost that moves between them with the paint path) in percent
// of one core, the tree's PSS, and what the flying window damages per frame, counted with
// XDamage. Goals: CPU <= 1.0x and PSS <= 0.7x the bare window.
// Run it under scripts/with-display (the X server and the compositor are found as its
// siblings): scripts/with-display build/bench/bench_flying_cost_bench
// ZV_BENCH_ROUNDS sets the rounds (at least 5), ZV_FLY_SECONDS each measure's span (default 10).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../core/rounds.hpp"
#include "bare_view.hpp"
#include "child_program.hpp"
#include "core/state.hpp"
#include "display/pick.hpp"
#include "flight_cpu.hpp"
#include "fresh_home.hpp"
#include "needs_display.hpp"
#include "tapped_program.hpp"
#include "thread_cpu.hpp"

namespace {

using namespace zorvane;
using namespace zorvane::bench;

constexpr int kInFlight = 4;
constexpr auto kSettle = 3s;
constexpr const char* kOverlayTitle = "Zorvane 弹幕";
constexpr const char* kBareTitle = "bare flying window";

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// --- the rounds' children --------------------------------------------------------------------

// The program, keeping four cards in flight: a new card each time one leaves. It says "flying"
// once the four are on screen. The pacing's own cards are held off by the longest interval.
[[noreturn]] void run_program(char* self) {
  auto to_core = std::make_shared<std::optional<ipc::Tx>>();
  auto shown = std::make_shared<int>(0);
  auto gone = std::make_shared<int>(0);
  const auto send_card = [to_core] {
    if (*to_core)
      (*to_core)->post_job(
          ipc::Job([](core::CoreState& state) { engine::spawn_next_card(state); }));
  };
  RequestTap tap = [=, told = false](const ipc::PageRequest& request) mutable {
    if (request.channel == "overlay:ready" && *shown == 0 && *gone == 0) {
      for (int card = 0; card < kInFlight; ++card)
        send_card();
    } else if (request.channel == "overlay:shown") {
      ++*shown;
    } else if (request.channel == "overlay:gone") {
      ++*gone;
      if (*shown - *gone < kInFlight) send_card();
    }
    if (!told && *shown - *gone >= kInFlight) {
      told = true;
      say("flying");
    }
  };
  run_tapped_program(self, std::move(tap),
                     [to_core](const program::CoreStart& start) { *to_core = start.tx; });
}

constexpr const char* kFleetPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
.dm { position: absolute; left: 0; display: inline-flex; flex-direction: column;
  white-space: nowrap; font: 24px/1.25 sans-serif; color: #fff; opacity: 0.85;
  padding: 0.3em 0.9em 0.32em 0.72em; border-radius: 1.05em; background: rgba(22, 23, 28, 0.8);
  box-shadow: inset 0 0 0 1px rgba(255, 255, 255, 0.1), 0 4px 16px rgba(0, 0, 0, 0.22);
  will-change: transform; }
.ex { font-size: 0.72em; }
</style></head><body><script>
const words = [["serendipity", "a happy accident"], ["果果", "fruit"],
               ["ephemeral", "lasting a very short time"], ["4. 4. 4.", "numbers in a row"]];
const stage = innerWidth;
words.forEach(([word, meaning], i) => {
  const item = document.createElement("div");
  item.className = "dm";
  item.style.top = (80 + i * 150) + "px";
  item.innerHTML = `<div><b>${word}</b> ${meaning}</div><div class="ex">An example line.</div>`;
  document.body.append(item);
  const width = item.offsetWidth, duration = (stage + width) / 70 * 1000;
  item.animate([{ transform: `translate3d(${stage}px, 0, 0)` },
                { transform: `translate3d(${-width}px, 0, 0)` }],
               { duration, iterations: Infinity, delay: -duration * i / 4, easing: "linear" });
});
requestAnimationFrame(() => { document.title = "flying"; });
</script></body></html>)";

// A transparent window over the primary display, as the overlay is, flying four items without
// end, painted on WebKit's default path.
int run_bare() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebView* view = transparent_overlay_view();
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_window_set_title(GTK_WINDOW(window), kBareTitle);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*) {
                     const char* title = webkit_web_view_get_title(v);
                     if (title && std::string(title) == "flying") say("flying");
                   }),
                   nullptr);
  webkit_web_view_load_html(view, kFleetPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// --- the parent ------------------------------------------------------------------------------

// The X server and the compositing manager that scripts/with-display started beside us.
std::vector<pid_t> display_servers() {
  std::vector<pid_t> found;
  const pid_t parent = getppid();
  for (pid_t pid : testing::process_tree(parent)) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    if (name == "Xvfb" || name == "Xorg" || name == "xcompmgr" || name == "picom")
      found.push_back(pid);
  }
  return found;
}

// The top-level window of that title (its _NET_WM_NAME), or none.
Window window_titled(Display* display, const std::string& title) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format, &items,
                           &after, &value) == Success &&
        value) {
      if (std::string(reinterpret_cast<char*>(value), items) == title) found = children[i];
      XFree(value);
    }
  }
  if (children) XFree(children);
  return found;
}

struct DamageFigures {
  double frames_per_second = 0;
  double share_per_frame = 0;  // of the window's area, summed over a frame's rectangles
};

struct Measure {
  double cpu = 0;
  double pss_mib = 0;
  DamageFigures damage;
};

// CPU of the child's tree and the display servers over the span, and what the flying window
// damaged meanwhile; a frame is the damage of one server time stamp.
Measure measure_span(pid_t child, const std::string& title, std::chrono::seconds span) {
  Measure measure;
  Display* display = XOpenDisplay(nullptr);
  int damage_event = 0, damage_error = 0;
  const Window window = display ? window_titled(display, title) : 0;
  XDamageQueryExtension(display, &damage_event, &damage_error);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  const Damage watch = XDamageCreate(display, window, XDamageReportRawRectangles);
  XSync(display, False);

  std::vector<pid_t> roots = display_servers();
  roots.push_back(child);
  const auto runtimes = thread_runtimes(roots);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + span;
  std::set<Time> frames;
  double damaged = 0;
  while (std::chrono::steady_clock::now() < end) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 20);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != damage_event + XDamageNotify) continue;
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      frames.insert(notify.timestamp);
      damaged += static_cast<double>(notify.area.width) * notify.area.height;
    }
  }
  const double elapsed_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  measure.cpu = static_cast<double>(runtime_since(runtimes, roots)) / elapsed_ns * 100;
  measure.pss_mib = static_cast<double>(tree_pss_kib(child)) / 1024;
  const double seconds = elapsed_ns / 1e9;
  measure.damage.frames_per_second = static_cast<double>(frames.size()) / seconds;
  if (!frames.empty() && attributes.width > 0)
    measure.damage.share_per_frame = damaged / static_cast<double>(frames.size()) /
                                     (static_cast<double>(attributes.width) * attributes.height);
  XDamageDestroy(display, watch);
  XCloseDisplay(display);
  return measure;
}

Measure measure_child(const char* role, const std::vector<std::string>& env,
                      const std::string& title, std::chrono::seconds span) {
  ChildProgram child(role, env);
  const auto first = child.line(120s);
  if (first != "flying") {
    std::fprintf(stderr, "%s did not get its items flying: %s\n", role,
                 first ? first->c_str() : "no answer");
    std::exit(1);
  }
  run_main_for(kSettle);
  return measure_span(child.pid(), title, span);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "--program") run_program(argv[0]);
  if (role == "--bare") return run_bare();
  if (!zv_bench::open_display()) return 1;
  const char* seconds_text = std::getenv("ZV_FLY_SECONDS");
  const std::chrono::seconds span(seconds_text && *seconds_text ? std::atoi(seconds_text) : 10);
  const int rounds = zv_bench::bench_rounds(5);
  if (display_servers().empty())
    std::printf("(no X server or compositor found beside this program: their CPU is left out)\n");
  std::printf("four items flying; the program's pages %s\n",
              mac::has_render_node() ? "on a GPU" : "without a GPU");
  std::printf("load average before: %s\n", zv_bench::load_average().c_str());

  std::vector<double> cpu_ours, cpu_ratios, pss_ours, pss_bare, pss_ratios;
  std::vector<double> frames_ours, frames_bare, share_ours, share_bare;
  const auto noted = [](const Measure& m, std::vector<double>& pss, std::vector<double>& frames,
                        std::vector<double>& share) {
    pss.push_back(m.pss_mib);
    frames.push_back(m.damage.frames_per_second);
    share.push_back(m.damage.share_per_frame);
    return m.cpu;
  };
  const char* settings_text = R"({"intervalSec": 180, "oneAtATime": false, "speakOnAppear": false,
      "speakOnHover": false, "hover": false})";
  zv_bench::compare_rounds(
      rounds,
      {"program, 4 cards", "% of a core (tree + X + compositor)",
       [&] {
         const FreshHome home("zv-flying", settings_text);
         cpu_ours.push_back(noted(measure_child("--program", home.env(), kOverlayTitle, span),
                                  pss_ours, frames_ours, share_ours));
         return cpu_ours.back();
       }},
      {"bare window, 4 items", "% of a core (tree + X + compositor)", [&] {
         const Measure m = measure_child("--bare", {"NO_AT_BRIDGE=1"}, kBareTitle, span);
         pss_ratios.push_back(pss_ours.back() / m.pss_mib);
         cpu_ratios.push_back(cpu_ours.back() / m.cpu);
         return noted(m, pss_bare, frames_bare, share_bare);
       }});
  zv_bench::print_spread("program's tree PSS", pss_ours, "MiB");
  zv_bench::print_spread("bare window's tree PSS", pss_bare, "MiB");
  zv_bench::print_spread("PSS ratio program / bare", pss_ratios, "(goal <= 0.7)");
  zv_bench::print_spread("program: damaged frames", frames_ours, "a second");
  zv_bench::print_spread("program: damage per frame", share_ours, "% of the window", 100);
  zv_bench::print_spread("bare window: damaged frames", frames_bare, "a second");
  zv_bench::print_spread("bare window: damage per frame", share_bare, "% of the window", 100);
  std::printf("load average after: %s\n", zv_bench::load_average().c_str());
  const double cpu_ratio = zv_bench::spread_of(cpu_ratios).median;
  const double pss_ratio = zv_bench::spread_of(pss_ratios).median;
  std::printf("goal: CPU <= 1.0x the bare window (%.2f): %s\n", cpu_ratio,
              cpu_ratio <= 1.0 ? "met" : "NOT MET");
  std::printf("goal: PSS <= 0.7x the bare window (%.2f): %s\n", pss_ratio,
              pss_ratio <= 0.7 ? "met" : "NOT MET");
  return 0;
}
