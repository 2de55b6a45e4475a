#include "platform/tooltips.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

namespace zorvane::shell {

namespace {

// How far the pointer goes from the click before the tooltips come back: a hand resting on the
// button trembles by a pixel or two.
constexpr double kMoveOnPx = 4;

struct Quiet {
  bool on = false;
  double x = 0;
  double y = 0;
};

// GTK hides a shown tooltip at a press itself.
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  *static_cast<Quiet*>(data) = {true, event->x, event->y};
  return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* quiet = static_cast<Quiet*>(data);
  if (quiet->on && std::hypot(event->x - quiet->x, event->y - quiet->y) > kMoveOnPx)
    quiet->on = false;
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  static_cast<Quiet*>(data)->on = false;
  return FALSE;
}

gboolean on_query(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (!static_cast<Quiet*>(data)->on) return FALSE;
  // WebKit's own handler would show the title it has just chosen again.
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void quiet_tooltips_after_clicks(WebKitWebView* view) {
  auto* quiet = new Quiet;
  g_object_set_data_full(G_OBJECT(view), "zv-quiet-tooltips", quiet,
                         [](gpointer data) { delete static_cast<Quiet*>(data); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), quiet);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), quiet);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), quiet);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query), quiet);
}

}  // namespace zorvane::shell
