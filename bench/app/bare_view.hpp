#pragma once
// The reference of the display benchmarks: a bare transparent WebKitGTK window over the
// primary display, flying the same kind of item as the overlay page, the same way.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "main_loop.hpp"

namespace zorvane::bench {

inline constexpr const char* kBarePage = R"(<!doctype html><html><head><style>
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
requestAnimationFrame(() => { document.title = "flying"; });
</script></body></html>)";

// A transparent window over the primary display, as the overlay is, holding a view whose page
// is drawn over a transparent background; the window is the view's toplevel.
inline WebKitWebView* transparent_overlay_view() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_visual(window, gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)));
  gtk_widget_set_app_paintable(window, TRUE);
  GdkRectangle area{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  gtk_window_resize(GTK_WINDOW(window), area.width, area.height);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return view;
}

// The window is shown at once; its item flies at `speed` px/s once the page runs.
class BareFlyingView {
 public:
  explicit BareFlyingView(int speed) {
    view_ = transparent_overlay_view();
    window_ = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    std::string page = kBarePage;
    page.replace(page.find("SPEED"), 5, std::to_string(speed));
    webkit_web_view_load_html(view_, page.c_str(), nullptr);
    gtk_widget_show_all(window_);
  }
  ~BareFlyingView() { gtk_widget_destroy(window_); }
  BareFlyingView(const BareFlyingView&) = delete;
  BareFlyingView& operator=(const BareFlyingView&) = delete;

  // Waits for the page's first animation frame with the item in flight.
  bool wait_flying(std::chrono::milliseconds limit) {
    return testing::spin_until(
        [this] {
          const char* title = webkit_web_view_get_title(view_);
          return title && std::string(title) == "flying";
        },
        limit);
  }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace zorvane::bench
