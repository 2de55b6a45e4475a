#include "platform/key_grabs.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <functional>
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
  bool operator==(const Grab&) const = default;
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
  bool grab(const desktop::Combination& combination, std::function<void()> on_press) {
    const auto grab = grab_of(combination);
    if (!grab || find(*grab) != entries_.end() || !grab_all_locks(*grab)) return false;
    entries_.push_back({combination, grab, std::move(on_press)});
    return true;
  }

  void release(const desktop::Combination& combination) {
    const auto entry = std::ranges::find(entries_, combination, &Entry::combination);
    if (entry == entries_.end()) return;
    if (entry->grab) ungrab_all_locks(*entry->grab, lock_variants());
    entries_.erase(entry);
  }

 private:
  struct Entry {
    desktop::Combination combination;
    // None while the keyboard map has no key for it.
    std::optional<Grab> grab;
    std::function<void()> on_press;
  };

  KeyGrabs() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk_display)) return;
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display);
    root_ = gdk_get_default_root_window();
    lock_mask_ = current_lock_mask();
    gdk_window_add_filter(root_, &KeyGrabs::on_event, this);
    g_signal_connect(gdk_keymap_get_for_display(gdk_display), "keys-changed",
                     G_CALLBACK(&KeyGrabs::on_keys_changed), this);
  }

  std::optional<Grab> grab_of(const desktop::Combination& combination) const {
    if (!display_) return std::nullopt;
    const KeySym symbol = XStringToKeysym(combination.key.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
    if (code == 0) return std::nullopt;
    unsigned modifiers = 0;
    if (combination.modifiers & desktop::kModShift) modifiers |= ShiftMask;
    if (combination.modifiers & desktop::kModControl) modifiers |= ControlMask;
    if (combination.modifiers & desktop::kModAlt) modifiers |= Mod1Mask;
    if (combination.modifiers & desktop::kModSuper) {
      const unsigned super = modifier_bit_of(display_, XK_Super_L);
      modifiers |= super != 0 ? super : Mod4Mask;
    }
    return Grab{code, modifiers};
  }

  std::vector<Entry>::iterator find(const Grab& grab) {
    return std::ranges::find(entries_, std::optional(grab), &Entry::grab);
  }

  unsigned current_lock_mask() const {
    return LockMask | modifier_bit_of(display_, XK_Num_Lock) |
           modifier_bit_of(display_, XK_Scroll_Lock);
  }

  // Every subset of the lock bits, the empty one first.
  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> bits;
    for (unsigned mask = lock_mask_; mask != 0; mask &= mask - 1)
      bits.push_back(mask & -mask);
    std::vector<unsigned> variants{0};
    for (unsigned bit : bits) {
      const size_t count = variants.size();
      for (size_t i = 0; i < count; ++i)
        variants.push_back(variants[i] | bit);
    }
    return variants;
  }

  bool grab_all_locks(const Grab& grab) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    const std::vector<unsigned> variants = lock_variants();
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned locks : variants)
      XGrabKey(display_, grab.code, grab.modifiers | locks, root_xid(), False, GrabModeAsync,
               GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(gdk_display) == 0) return true;
    ungrab_all_locks(grab, variants);
    return false;
  }

  void ungrab_all_locks(const Grab& grab, const std::vector<unsigned>& variants) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned locks : variants)
      XUngrabKey(display_, grab.code, grab.modifiers | locks, root_xid());
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    // Sent now: another program may take the combination before our main loop next flushes.
    XFlush(display_);
  }

  Window root_xid() const { return GDK_WINDOW_XID(root_); }

  // A new keyboard map (another layout, xmodmap) can move a key to another code and the locks
  // to other bits: every combination is grabbed again where it now lies.
  static void on_keys_changed(GdkKeymap*, gpointer data) {
    auto* self = static_cast<KeyGrabs*>(data);
    // GDK tells of every change of the map, most of which leave our keys where they were: only
    // the grabs that moved are made again, all let go first in case two keys swapped codes.
    const unsigned mask = self->current_lock_mask();
    const bool locks_moved = mask != self->lock_mask_;
    std::vector<std::optional<Grab>> now(self->entries_.size());
    std::vector<bool> moved(self->entries_.size());
    for (size_t i = 0; i < self->entries_.size(); ++i) {
      now[i] = self->grab_of(self->entries_[i].combination);
      moved[i] = locks_moved || now[i] != self->entries_[i].grab;
    }
    const std::vector<unsigned> old_variants = self->lock_variants();
    for (size_t i = 0; i < self->entries_.size(); ++i)
      if (moved[i] && self->entries_[i].grab)
        self->ungrab_all_locks(*self->entries_[i].grab, old_variants);
    self->lock_mask_ = mask;
    for (size_t i = 0; i < self->entries_.size(); ++i) {
      if (!moved[i]) continue;
      Entry& entry = self->entries_[i];
      entry.grab = now[i];
      if (entry.grab && !self->grab_all_locks(*entry.grab)) entry.grab.reset();
    }
  }

  static GdkFilterReturn on_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<KeyGrabs*>(data);
    const XEvent* event = static_cast<XEvent*>(raw);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    const Grab pressed{static_cast<KeyCode>(event->xkey.keycode),
                       event->xkey.state & ~self->lock_mask_ & 0xff};
    const auto found = self->find(pressed);
    if (found == self->entries_.end()) return GDK_FILTER_CONTINUE;
    // A copy: the handler may release its own grab.
    const std::function<void()> handler = found->on_press;
    handler();
    return GDK_FILTER_REMOVE;
  }

  Display* display_ = nullptr;
  GdkWindow* root_ = nullptr;
  unsigned lock_mask_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace

uint32_t keysym_from_name(const std::string& name) {
  return gdk_keyval_from_name(name.c_str());
}

desktop::ShortcutFacility x_key_grab_facility(std::shared_ptr<shell::App> app) {
  desktop::ShortcutFacility facility;
  facility.grab = [app](const desktop::Combination& combination, std::function<void()> on_press) {
    const auto grabbed = mac::run_on_main_thread(
        app->queue(), [&combination, on_press = std::move(on_press)]() mutable {
          return KeyGrabs::on_main_thread().grab(combination, std::move(on_press));
        });
    return grabbed.value_or(false);
  };
  facility.release = [app](const desktop::Combination& combination) {
    mac::run_on_main_thread(app->queue(),
                            [&combination] { KeyGrabs::on_main_thread().release(combination); });
  };
  return facility;
}

}  // namespace zorvane::shell
