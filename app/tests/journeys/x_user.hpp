#pragma once
// The user at the test display: a pointer and a keyboard driven through XTest, a window of
// "another program" to hold the focus, and waits that wake on the X server's own notices of
// windows mapped, unmapped, moved or renamed. Include it after every other header: Xlib's
// macros (None, True, Status...) clash with names in them.

#include <poll.h>

#include "desktop_hand.hpp"
#include "main_loop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::testing {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XUser {
 public:
  XUser() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    // A window may go between listing it and asking about it; Xlib's own handler would end the
    // test for that.
    static XErrorHandler earlier = XSetErrorHandler([](Display* display, XErrorEvent* error) {
      if (error->error_code == BadWindow || error->error_code == BadMatch) return 0;
      return earlier ? earlier(display, error) : 0;
    });
    root_ = DefaultRootWindow(display_);
    XSelectInput(display_, root_, SubstructureNotifyMask | PropertyChangeMask);
    XSync(display_, False);
  }
  ~XUser() {
    if (other_) XDestroyWindow(display_, other_);
    if (display_) XCloseDisplay(display_);
  }
  XUser(const XUser&) = delete;
  XUser& operator=(const XUser&) = delete;
  bool connected() const { return display_ != nullptr; }

  // Until the check holds, looked at again at each window notice from the server.
  bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
      }
      if (check()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wake{ConnectionNumber(display_), POLLIN, 0};
      poll(&wake, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    }
  }

  // The shown top-level window with this title, where it is on the screen.
  std::optional<ScreenRect> shown_window(const std::string& title) {
    std::optional<ScreenRect> out;
    for_each_shown([&](Window window, const XWindowAttributes& attributes) {
      if (title_of(window) != title) return false;
      out = ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height};
      found_ = window;
      return true;
    });
    return out;
  }
  // The shown window a dialog of the window with this title stands on (WM_TRANSIENT_FOR names
  // its owner), where it is on the screen; it becomes the window last found.
  std::optional<ScreenRect> shown_dialog_of(const std::string& title) {
    if (!shown_window(title)) return std::nullopt;
    const Window owner = found_;
    std::optional<ScreenRect> out;
    for_each_shown([&](Window window, const XWindowAttributes& attributes) {
      Window transient_for = 0;
      if (!XGetTransientForHint(display_, window, &transient_for) || transient_for != owner)
        return false;
      out = ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height};
      found_ = window;
      return true;
    });
    if (!out) found_ = owner;
    return out;
  }
  bool wait_hidden(const std::string& title, std::chrono::milliseconds limit) {
    return wait_until([&] { return !shown_window(title).has_value(); }, limit);
  }
  bool wait_shown(const std::string& title, std::chrono::milliseconds limit) {
    return wait_until([&] { return shown_window(title).has_value(); }, limit);
  }
  // Gives the input focus to the window last found, as a click on it under a window manager.
  void focus_found() {
    XSetInputFocus(display_, found_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  void move_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void click_at(int x, int y, unsigned button = 1) {
    move_to(x, y);
    this->button(true, button);
    this->button(false, button);
  }
  // Presses or lets go of a pointer button where the pointer is.
  void button(bool down, unsigned number = 1) {
    XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // Presses the keys in order and lets them go in reverse.
  void press(const std::vector<KeySym>& keys) {
    for (KeySym key : keys)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
    XSync(display_, False);
  }

  // The titles of the shown top-level windows.
  std::vector<std::string> shown_titles() {
    std::vector<std::string> out;
    for_each_shown([&](Window window, const XWindowAttributes&) {
      out.push_back(title_of(window));
      return false;
    });
    return out;
  }

  // The screen as the compositor drew it: the first pixel, row by row from the top, inside the
  // area whose colour passes the check.
  std::optional<std::pair<int, int>> find_pixel(
      const ScreenRect& area, const std::function<bool(int r, int g, int b)>& check,
      int from_x = 0) {
    XImage* image = XGetImage(display_, root_, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    std::optional<std::pair<int, int>> out;
    for (int y = 0; y < area.height && !out; ++y)
      for (int x = from_x; x < area.width && !out; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        if (check(static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                  static_cast<int>(pixel & 0xff)))
          out = std::pair(area.x + x, area.y + y);
      }
    XDestroyImage(image);
    return out;
  }
  ScreenRect screen() const {
    return {0, 0, DisplayWidth(display_, DefaultScreen(display_)),
            DisplayHeight(display_, DefaultScreen(display_))};
  }

  // Asks the window last found to close, as a window manager does for its close button.
  void close_found() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = found_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, found_, False, NoEventMask, &event);
    XSync(display_, False);
  }

  // Another program's window, small in a corner, takes the input focus.
  void focus_another_program() {
    if (!other_) {
      other_ = XCreateSimpleWindow(display_, root_, 0, 0, 40, 40, 0, 0, 0);
      XStoreName(display_, other_, "another program");
      XChangeProperty(display_, other_, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>("another program"), 15);
      XMapWindow(display_, other_);
      wait_until([&] { return shown_window("another program").has_value(); },
                 std::chrono::seconds(10));
    }
    XSetInputFocus(display_, other_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

 private:
  // Calls the visitor with each shown top-level window, top last, until it answers true.
  void for_each_shown(const std::function<bool(Window, const XWindowAttributes&)>& visit) {
    Window root_back, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &root_back, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      if (attributes.map_state != IsViewable) continue;
      if (visit(children[i], attributes)) break;
    }
    if (children) XFree(children);
  }

  // GTK writes the title in UTF-8 to _NET_WM_NAME; WM_NAME holds it only in Latin-1.
  std::string title_of(Window window) {
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &value) == Success &&
        value) {
      out.assign(reinterpret_cast<const char*>(value), count);
      XFree(value);
    }
    return out;
  }

  Display* display_;
  Window root_ = 0;
  Window found_ = 0;
  Window other_ = 0;
};

// Keys and clicks given to the manager before its page has drawn itself would be lost: it has
// once its side bar's switch shows in the accent colour.
inline bool wait_manager_drawn(XUser& user, const ScreenRect& manager,
                               std::chrono::milliseconds limit) {
  const auto accent = [](int r, int g, int b) {
    return std::abs(r - 0x04) + std::abs(g - 0x78) + std::abs(b - 0x57) < 30;
  };
  return user.wait_until(
      [&] {
        return user.find_pixel({manager.x, manager.y, 250, 150}, accent).has_value();
      },
      limit);
}

// Gives an open file chooser a path as a user who copied it does: pasted, not typed, since the
// chooser completes a path as it is typed and keys faster than a hand's run into its completion.
// True once the path shows in the chooser's location entry, which then has the keyboard's focus
// (its ring in the theme's blue at the top of the chooser); Return then chooses it.
inline bool paste_path_into_chooser(XUser& user, const ScreenRect& chooser,
                                    const std::string& path) {
  user.focus_found();
  CopiedText copied(path);
  user.press({XK_Control_L, XK_v});
  if (!spin_until([&] { return copied.pasted() > 0; })) return false;
  const ScreenRect top{chooser.x, std::max(chooser.y, 0), chooser.width, 80};
  const auto focus_ring = [](int r, int g, int b) {
    return std::abs(r - 0x35) + std::abs(g - 0x84) + std::abs(b - 0xe4) < 20;
  };
  return spin_until([&] { return user.find_pixel(top, focus_ring).has_value(); });
}

}  // namespace zorvane::testing
