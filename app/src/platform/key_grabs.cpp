#include "platform/key_grabs.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"

// Last: Xlib's macros (None, True, Status...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zorvane::shell {

namespace {

// A grab is for one key code and one exact modifier state, so each combination is grabbed once
// per state of the locks the user may have on (CapsLock, NumLock, ScrollLock). The press is
// matched on the key code and the state without those locks; matching on the key's symbol (as a
// keysym-based grabber does) misses Shift with a letter, whose symbol turns upper case.
struct Grab {
  KeyCode code = 0;
  unsigned modifiers = 0;
  bool operator<(const Grab& other) const {
    return std::pair(code, modifiers) < std::pair(other.code, other.modifiers);
  }
};

// The modifier bit a key is mapped to now (Mod4 for Super on most maps); 0 when none.
unsigned modifier_bit_of(Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned bit = 0;
  for (int modifier = 0; modifier < 8 && bit == 0; ++modifier)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
        bit = 1u << modifier;
        break;
      }
  XFreeModifiermap(map);
  return bit;
}

class KeyGrabs {
 public:
  // One for the process, made on the main thread at the first grab, kept as long as GDK's root
  // window, whose event filter points at it.
  static KeyGrabs& on_main_thread() {
    static KeyGrabs* grabs = new KeyGrabs();
    return *grabs;
  }

  // False when the key is not on the keyboard map or another client holds any lock variant.
  bool grab(const core::Combination& combination, std::function<void()> on_press) {
    const auto grab = grab_of(combination);
    if (!grab || handlers_.contains(*grab)) return false;
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned locks : lock_variants())
      XGrabKey(display_, grab->code, grab->modifiers | locks, root_xid(), False, GrabModeAsync,
               GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
      gdk_x11_display_error_trap_push(gdk_display);
      ungrab_all_locks(*grab);
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
      return false;
    }
    handlers_[*grab] = std::move(on_press);
    return true;
  }

  void release(const core::Combination& combination) {
    const auto grab = grab_of(combination);
    if (!grab || handlers_.erase(*grab) == 0) return;
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    ungrab_all_locks(*grab);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }

 private:
  KeyGrabs() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk_display)) return;
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display);
    root_ = gdk_get_default_root_window();
    gdk_window_add_filter(root_, &KeyGrabs::on_event, this);
  }

  std::optional<Grab> grab_of(const core::Combination& combination) const {
    if (!display_) return std::nullopt;
    const KeySym symbol = XStringToKeysym(combination.key.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
    if (code == 0) return std::nullopt;
    unsigned modifiers = 0;
    if (combination.modifiers & core::kModShift) modifiers |= ShiftMask;
    if (combination.modifiers & core::kModControl) modifiers |= ControlMask;
    if (combination.modifiers & core::kModAlt) modifiers |= Mod1Mask;
    if (combination.modifiers & core::kModSuper) {
      const unsigned super = modifier_bit_of(display_, XK_Super_L);
      modifiers |= super != 0 ? super : Mod4Mask;
    }
    return Grab{code, modifiers};
  }

  unsigned lock_mask() const {
    return LockMask | modifier_bit_of(display_, XK_Num_Lock) |
           modifier_bit_of(display_, XK_Scroll_Lock);
  }

  // Every subset of the lock bits, the empty one first.
  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> bits;
    for (unsigned mask = lock_mask(); mask != 0; mask &= mask - 1)
      bits.push_back(mask & -mask);
    std::vector<unsigned> variants{0};
    for (unsigned bit : bits) {
      const size_t count = variants.size();
      for (size_t i = 0; i < count; ++i)
        variants.push_back(variants[i] | bit);
    }
    return variants;
  }

  void ungrab_all_locks(const Grab& grab) {
    for (unsigned locks : lock_variants())
      XUngrabKey(display_, grab.code, grab.modifiers | locks, root_xid());
  }

  Window root_xid() const { return GDK_WINDOW_XID(root_); }

  static GdkFilterReturn on_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<KeyGrabs*>(data);
    const XEvent* event = static_cast<XEvent*>(raw);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    const Grab pressed{static_cast<KeyCode>(event->xkey.keycode),
                       event->xkey.state & ~self->lock_mask() & 0xff};
    const auto found = self->handlers_.find(pressed);
    if (found == self->handlers_.end()) return GDK_FILTER_CONTINUE;
    // A copy: the handler may release its own grab.
    const std::function<void()> handler = found->second;
    handler();
    return GDK_FILTER_REMOVE;
  }

  Display* display_ = nullptr;
  GdkWindow* root_ = nullptr;
  std::map<Grab, std::function<void()>> handlers_;
};

}  // namespace

uint32_t keysym_from_name(const std::string& name) {
  return gdk_keyval_from_name(name.c_str());
}

core::ShortcutFacility x_key_grab_facility(std::shared_ptr<shell::App> app) {
  core::ShortcutFacility facility;
  facility.grab = [app](const core::Combination& combination, std::function<void()> on_press) {
    const auto grabbed = mac::run_on_main_thread(
        app->queue(), [&combination, on_press = std::move(on_press)]() mutable {
          return KeyGrabs::on_main_thread().grab(combination, std::move(on_press));
        });
    return grabbed.value_or(false);
  };
  facility.release = [app](const core::Combination& combination) {
    mac::run_on_main_thread(app->queue(),
                            [&combination] { KeyGrabs::on_main_thread().release(combination); });
  };
  return facility;
}

}  // namespace zorvane::shell
