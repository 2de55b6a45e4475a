#include "platform/key_grabs.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"

// Last: Xlib's macros (None, True, Status...) clash with names in the headers above.
#include <X11/XKBlib.h>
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

// The key code at each place the keyboard map names ("AC01"...), aliases included: a place
// keeps its code whatever the layout prints on the key.
std::map<std::string, KeyCode> key_places(Display* display) {
  std::map<std::string, KeyCode> places;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!keyboard) return places;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success &&
      keyboard->names) {
    const auto name_of = [](const char* name) {
      return std::string(name, strnlen(name, XkbKeyNameLength));
    };
    if (keyboard->names->keys)
      for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        const std::string name = name_of(keyboard->names->keys[code].name);
        if (!name.empty()) places.emplace(name, static_cast<KeyCode>(code));
      }
    for (int i = 0; i < keyboard->names->num_key_aliases; ++i) {
      const XkbKeyAliasRec& alias = keyboard->names->key_aliases[i];
      const auto real = places.find(name_of(alias.real));
      if (real != places.end()) places.emplace(name_of(alias.alias), real->second);
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return places;
}

// GDK names no character for the dead keys that layouts put on punctuation keys.
constexpr std::array<std::pair<KeySym, const char*>, 5> kDeadKeyLabels{{
    {XK_dead_grave, "`"},
    {XK_dead_acute, "´"},
    {XK_dead_circumflex, "^"},
    {XK_dead_tilde, "~"},
    {XK_dead_diaeresis, "¨"},
}};

// What a key symbol prints: letters in capitals, as keyboards print them.
std::string label_of(KeySym symbol) {
  for (const auto& [dead, label] : kDeadKeyLabels)
    if (symbol == dead) return label;
  const gunichar character = gdk_keyval_to_unicode(gdk_keyval_to_upper(symbol));
  if (character == 0 || !g_unichar_isgraph(character)) return "";
  char text[8] = {};
  return std::string(text, g_unichar_to_utf8(character, text));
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

  // The symbol the key at the place types without modifiers in the layout in use; NoSymbol
  // when the keyboard has no key there or the layout leaves it empty.
  KeySym symbol_at(const std::string& place) const {
    const auto code = places_.find(place);
    if (!display_ || code == places_.end()) return NoSymbol;
    XkbStateRec keyboard{};
    XkbGetState(display_, XkbUseCoreKbd, &keyboard);
    const KeySym symbol = XkbKeycodeToKeysym(display_, code->second, keyboard.group, 0);
    return symbol != NoSymbol ? symbol : XkbKeycodeToKeysym(display_, code->second, 0, 0);
  }

  void watch_layout(std::function<void()> on_change) {
    layout_watchers_.push_back(std::move(on_change));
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
    places_ = key_places(display_);
    gdk_window_add_filter(root_, &KeyGrabs::on_event, this);
    g_signal_connect(gdk_keymap_get_for_display(gdk_display), "keys-changed",
                     G_CALLBACK(&KeyGrabs::on_keys_changed), this);
  }

  std::optional<Grab> grab_of(const desktop::Combination& combination) const {
    const auto place = places_.find(combination.key);
    if (!display_ || place == places_.end()) return std::nullopt;
    const KeyCode code = place->second;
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

  // A new keyboard map can give the places other codes (another keyboard model) and the locks
  // other bits: every combination is grabbed again where it now lies. Another layout on the same
  // keyboard prints other labels on the same keys, which the watchers show.
  static void on_keys_changed(GdkKeymap*, gpointer data) {
    auto* self = static_cast<KeyGrabs*>(data);
    self->places_ = key_places(self->display_);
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
    for (const std::function<void()>& watcher : self->layout_watchers_)
      watcher();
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
  std::map<std::string, KeyCode> places_;
  std::vector<Entry> entries_;
  std::vector<std::function<void()>> layout_watchers_;
};

}  // namespace

uint32_t key_symbol_at(const std::string& place) {
  return static_cast<uint32_t>(KeyGrabs::on_main_thread().symbol_at(place));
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
  facility.labels = [app](const std::vector<std::string>& places) {
    const auto labels = mac::run_on_main_thread(app->queue(), [&places] {
      std::vector<std::string> out;
      for (const std::string& place : places)
        out.push_back(label_of(KeyGrabs::on_main_thread().symbol_at(place)));
      return out;
    });
    return labels.value_or(std::vector<std::string>(places.size()));
  };
  facility.watch_layout = [app](std::function<void()> on_change) {
    mac::run_on_main_thread(app->queue(), [&on_change] {
      KeyGrabs::on_main_thread().watch_layout(std::move(on_change));
    });
  };
  return facility;
}

}  // namespace zorvane::shell
