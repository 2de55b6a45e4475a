#pragma once
// Another client on the test's X server, standing in for the user's keyboard and the window
// manager: it presses keys as the server delivers them (XTest), gives a window the input focus
// and holds key grabs as another program would. Include it after every other header: Xlib's
// macros (None, True, Status...) clash with names in them.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace zorvane::testing {

class XKeyboard {
 public:
  XKeyboard() : display_(XOpenDisplay(nullptr)) {}
  ~XKeyboard() {
    if (display_) XCloseDisplay(display_);
  }
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;
  bool connected() const { return display_ != nullptr; }

  // Presses the keys in order and lets them go in reverse.
  void press(const std::vector<KeySym>& keys) {
    for (KeySym key : keys)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
    XSync(display_, False);
  }
  // Switches CapsLock and NumLock as their keys would, without pressing them.
  void set_locks(bool caps, bool num) {
    const unsigned num_mask = XkbKeysymToModifiers(display_, XK_Num_Lock);
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask | num_mask,
                     (caps ? LockMask : 0) | (num ? num_mask : 0));
    XSync(display_, False);
  }
  void focus(GtkWidget* window) {
    const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    XSetInputFocus(display_, xid, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // Presses the modifiers and then the key with this code, which need have no symbol now.
  void press_code(const std::vector<KeySym>& modifiers, KeyCode key) {
    for (KeySym modifier : modifiers)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, CurrentTime);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    for (auto modifier = std::rbegin(modifiers); modifier != std::rend(modifiers); ++modifier)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *modifier), False, CurrentTime);
    XSync(display_, False);
  }
  // Whether some other client grabs this key with exactly these modifiers: our own grab of it
  // is refused then.
  bool grabbed_elsewhere(KeyCode key, unsigned modifiers) {
    refused_ = false;
    XErrorHandler previous = XSetErrorHandler(&XKeyboard::note_refusal);
    XGrabKey(display_, key, modifiers, DefaultRootWindow(display_), True, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    const bool refused = refused_;
    if (!refused) XUngrabKey(display_, key, modifiers, DefaultRootWindow(display_));
    XSync(display_, False);
    XSetErrorHandler(previous);
    return refused;
  }
  // The symbols on one key code, and setting them as another keyboard layout would.
  std::vector<KeySym> symbols_of(KeyCode code) {
    int per_code = 0;
    KeySym* symbols = XGetKeyboardMapping(display_, code, 1, &per_code);
    std::vector<KeySym> row(symbols, symbols + per_code);
    XFree(symbols);
    return row;
  }
  void set_symbols(KeyCode code, std::vector<KeySym> row) {
    XChangeKeyboardMapping(display_, code, static_cast<int>(row.size()), row.data(), 1);
    XSync(display_, False);
  }
  void grab(KeySym key, unsigned modifiers) {
    XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_),
             True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }

 private:
  static int note_refusal(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) refused_ = true;
    return 0;
  }
  static inline bool refused_ = false;
  Display* display_;
};

}  // namespace zorvane::testing
