#pragma once
// What the screen shows of the strip: the primary display's frame, whether a 30-pixel high
// window is mapped along its bottom edge, and how many bright pixels (text) that band holds; and
// the pointer moved away from it.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "file_events.hpp"

namespace zv_touchbar::testing {

inline GdkRectangle primary_frame() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return area;
}

// Input, as a user at the desk gives, and the pointer in the middle of the primary display: off
// the strip, where a pointer left by an earlier program would hover, and so hold, the card. The
// two moves differ, so at least one is a real motion wherever the pointer was.
inline void move_pointer_off_the_strip() {
  const GdkRectangle area = primary_frame();
  const int x_mid = area.x + area.width / 2;
  const int y_mid = area.y + area.height / 2;
  Display* x = gdk_x11_get_default_xdisplay();
  XTestFakeMotionEvent(x, -1, x_mid, y_mid, CurrentTime);
  XTestFakeMotionEvent(x, -1, x_mid + 1, y_mid, CurrentTime);
  XFlush(x);
}

inline bool strip_is_mapped(Display* x = gdk_x11_get_default_xdisplay()) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return false;
  const GdkRectangle area = primary_frame();
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, children[i], &attributes) == 0) continue;
    found = attributes.map_state == IsViewable && attributes.height == 30 &&
            attributes.y == area.y + area.height - 30 && attributes.width == area.width;
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Until no strip is mapped, looked at again on each change among the screen's top windows (a map,
// unmap, move or end). A connection of its own takes those events, so GDK's own are left alone.
inline bool wait_strip_unmapped(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Display* x = XOpenDisplay(XDisplayString(gdk_x11_get_default_xdisplay()));
  if (x == nullptr) return false;
  // Asked for before the first look: a change right after it still wakes the poll.
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);
  bool gone = false;
  while (!(gone = !strip_is_mapped(x))) {
    pollfd changed{ConnectionNumber(x), POLLIN, 0};
    if (XPending(x) == 0 && ::poll(&changed, 1, zv_test::detail::remaining_ms(deadline)) <= 0)
      break;
    for (XEvent event; XPending(x) > 0;)
      XNextEvent(x, &event);
  }
  XCloseDisplay(x);
  return gone;
}

// Lit pixels (text) in the bottom 30 rows, right of `from_x`; the picture is saved when asked.
inline int lit_strip_pixels(int from_x, const char* save_to = nullptr) {
  GdkWindow* root = gdk_get_default_root_window();
  const GdkRectangle area = primary_frame();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot == nullptr) return 0;
  if (save_to != nullptr) gdk_pixbuf_save(shot, save_to, "png", nullptr, nullptr);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  int bright = 0;
  for (int y = area.y + area.height - 30; y < area.y + area.height; ++y) {
    for (int x = from_x; x < area.x + area.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      bright += p[0] + p[1] + p[2] > 240;
    }
  }
  g_object_unref(shot);
  return bright;
}

}  // namespace zv_touchbar::testing
