// Memory as windows come and go all day: the manager opened for a visit and closed again, the
// hover card built anew after a pause beside the flying cards. Each opening is a window of the
// program's shell on a page of its own with the bridge, closed once the page has loaded. The
// program's heap in use (malloc's own count, which pages kept for reuse do not blur) is read
// before and after a run of openings, each kind warmed up first. The reference builds the same
// window with a new WebKitGTK view each time, as every opening did before closed windows' views
// were kept: WebKitGTK leaves part of each new view behind. Goal: under 1 KiB per opening, of
// each kind.
// Run it on a display: scripts/with-display build/bench/bench_window_churn_bench [openings]

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "bridged_page.hpp"
#include "ipc/channel.hpp"
#include "main_loop.hpp"
#include "needs_display.hpp"
#include "page_window.hpp"
#include "platform/shell.hpp"
#include "program/startup.hpp"

namespace {

using namespace zorvane;
using namespace std::chrono_literals;

constexpr int kWarmUp = 20;
constexpr double kGoalKib = 1.0;

const char kPage[] = R"(<!doctype html><html><body><p>a page</p><input></body></html>)";

double heap_kib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024;
}

// The heap's growth per opening over `openings` after the warm-up; nothing when an opening
// fails.
std::optional<double> growth_per_opening(int openings,
                                         const std::function<bool()>& open_and_close) {
  for (int i = 0; i < kWarmUp; ++i)
    if (!open_and_close()) return std::nullopt;
  testing::spin_for(500ms);
  const double before = heap_kib();
  for (int i = 0; i < openings; ++i)
    if (!open_and_close()) return std::nullopt;
  testing::spin_for(500ms);
  return (heap_kib() - before) / openings;
}

shell::WindowSpec page_spec(shell::App& app, const std::string& label, const std::string& part,
                            bool shared_process) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.url = shell::page_url("b/index.html");
  spec.width = 400;
  spec.height = 300;
  spec.shared_process = shared_process;
  spec.init_script = shell::bridge_script(app, part);
  return spec;
}

bool open_and_close(shell::App& app, const shell::WindowSpec& spec) {
  if (!testing::open_page_window(app, spec)) return false;
  app.destroy_window(spec.label);
  return !app.has_window(spec.label);
}

// The reference: a window and a new view each time, the view on the same page, closed alike.
bool open_and_close_bare(WebKitWebContext* context) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  bool loaded = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_window_resize(GTK_WINDOW(window), 400, 300);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  const bool ok = testing::spin_until([&] { return loaded; }, 20s);
  gtk_widget_destroy(window);
  return ok;
}

bool report(const char* kind, std::optional<double> kib) {
  if (!kib) {
    std::fprintf(stderr, "%s: a page did not load\n", kind);
    return false;
  }
  std::printf("%-42s %+7.2f KiB per opening\n", kind, *kib);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zv_bench::open_display()) return 1;
  const int openings = argc > 1 ? std::atoi(argv[1]) : 100;
  const zv_bench::OnePageShell shell_of_page(kPage);
  const auto& app = shell_of_page.app();
  auto [tx, rx] = ipc::make_core_channel();
  program::Wiring wiring(app, tx, program::CoreHooks{});

  std::printf("The program's heap in use, after %d openings of each kind and %d more:\n", kWarmUp,
              openings);
  const auto own = growth_per_opening(
      openings, [&] { return open_and_close(*app, page_spec(*app, "manager", "api", false)); });
  if (!report("a window of its own process (manager)", own)) return 1;

  if (!testing::open_page_window(*app, page_spec(*app, "overlay-0", "overlay", true))) {
    std::fprintf(stderr, "the overlay's page did not load\n");
    return 1;
  }
  const auto shared = growth_per_opening(
      openings, [&] { return open_and_close(*app, page_spec(*app, "card", "card", true)); });
  if (!report("a window of the shared process (card)", shared)) return 1;
  app->destroy_window("overlay-0");

  WebKitWebContext* context = webkit_web_context_new();
  const auto bare = growth_per_opening(openings, [&] { return open_and_close_bare(context); });
  g_object_unref(context);
  if (!report("reference: a new WebKitGTK view each time", bare)) return 1;

  const bool met = *own < kGoalKib && *shared < kGoalKib;
  std::printf("goal under %.0f KiB per opening of each kind: %s\n", kGoalKib,
              met ? "met" : "NOT MET");
  return 0;
}
