/*
 * Lists the monitors through GDK and reads the pointer and idle time over a separate X connection.
 * The two meet in list_displays: one main-thread task reads the frames and the scale together,
 * then the scale goes to the probe, which divides its device pixels by it. Until that has happened
 * once, the probe works with a scale of 1.
 */
#include "platform/displays.hpp"

#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cmath>
#include <string>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"

namespace zorvane::mac {

namespace {

ScreenRect to_rect(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

// The prefix must stand at the very start: "eDP-1" matches, while "DP-1" and "HDMI-1" do not. A
// monitor without a model counts as external.
bool looks_built_in(const char* model) {
  if (!model) return false;
  const std::string name(model);
  for (const char* prefix : {"eDP", "LVDS", "DSI"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

std::vector<DisplayInfo> read_displays() {
  std::vector<DisplayInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  // GDK may name no primary monitor; the first one then stands in, so a non-empty list has exactly
  // one entry marked primary, at index 0.
  if (!primary && count > 0) primary = gdk_display_get_monitor(display, 0);
  std::vector<GdkMonitor*> ordered;
  if (primary) ordered.push_back(primary);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i); monitor != primary)
      ordered.push_back(monitor);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // The index here is not GDK's monitor number: with two monitors and number 1 primary, the order
  // is 1, 0. The RandR lookup needs GDK's number, so the inner loop searches for it again.
  for (size_t index = 0; index < ordered.size(); ++index) {
    GdkMonitor* monitor = ordered[index];
    DisplayInfo info;
    GdkRectangle geometry, workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    info.frame = to_rect(geometry);
    info.visible_frame = to_rect(workarea);
    // The RandR output stays the same while the monitor is connected, as a display id should.
    for (int i = 0; i < count; ++i)
      if (gdk_display_get_monitor(display, i) == monitor && GDK_IS_X11_SCREEN(screen))
        info.display_number = static_cast<uint32_t>(gdk_x11_screen_get_monitor_output(screen, i));
    info.built_in = looks_built_in(gdk_monitor_get_model(monitor));
    info.primary = index == 0;
    out.push_back(info);
  }
  return out;
}

int screen_scale() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

std::vector<DisplayInfo> list_displays(shell::App& app, PointerProbe& probe) {
  auto read = run_on_main_thread(app.queue(),
                                 [] { return std::make_pair(read_displays(), screen_scale()); });
  // When the task could not run, the probe keeps the scale it had.
  if (!read) return {};
  probe.set_scale(read->second);
  return std::move(read->first);
}

PointerProbe::PointerProbe() : display_(XOpenDisplay(nullptr)) {}

PointerProbe::~PointerProbe() {
  if (display_) XCloseDisplay(display_);
}

std::pair<double, double> PointerProbe::mouse_location() {
  if (!display_) return {0, 0};
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y,
                     &window_x, &window_y, &mask))
    return {0, 0};
  // Copied once, as another thread may set the scale between the two divisions. At scale 2, a
  // pointer at (1921, 1080) gives 960.5 and 540, floored to (960, 540).
  const double scale = scale_;
  return {std::floor(root_x / scale), std::floor(root_y / scale)};
}

double PointerProbe::idle_seconds() {
  if (!display_) return 0;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(display_, &event_base, &error_base)) return 0;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return 0;
  double seconds = 0;
  // X reports the idle time in milliseconds, so 1500 becomes 1.5; a failed query leaves 0.
  if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info))
    seconds = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  return seconds;
}

}  // namespace zorvane::mac
