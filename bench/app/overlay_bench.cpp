// What the flying cards cost the whole program: CPU of the process tree (the web processes
// included) while the display is on and nothing flies, CPU while one card flies against a
// bare transparent WebKitGTK window animating the same kind of element in this same run, and
// the tree's total PSS. Run it on a display: scripts/with-display build/bench/bench_overlay_bench

#include <iomanip>
#include <iostream>
#include <string>

#include "flight_cpu.hpp"

namespace {

using namespace zorvane;
using namespace zorvane::bench;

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
