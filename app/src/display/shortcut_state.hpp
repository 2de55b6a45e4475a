#pragma once
// The shortcuts' part of the core state: the five bindings, what is grabbed now, and the
// desktop's key grabber.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvane::display {

inline constexpr uint32_t kModShift = 1;
inline constexpr uint32_t kModControl = 2;
inline constexpr uint32_t kModAlt = 4;
inline constexpr uint32_t kModSuper = 8;

// A parsed key combination. "Command" is Super here, "CommandOrControl" is Control.
struct Combination {
  uint32_t modifiers = 0;
  std::string key;  // the X keysym name: "d", "comma", "F5"
  uint64_t id = 0;  // equal for equal combinations
  // The grabber's text, modifiers in a fixed order: "<Control><Alt>comma".
  std::string accelerator() const;
  bool operator==(const Combination&) const = default;
};

struct ShortcutAction {
  const char* action;
  const char* settings_key;
};
inline constexpr std::array<ShortcutAction, 5> kShortcutTable{{
    {"toggle", "shortcutToggle"},
    {"familiar", "shortcutFamiliar"},
    {"bookToggle", "shortcutBookToggle"},
    {"bookBack", "shortcutBookBack"},
    {"bookForward", "shortcutBookForward"},
}};

struct ShortcutBinding {
  std::string action;
  std::string accelerator;  // the wanted text; empty when the action is not wanted now
  bool ok = true;
};

struct RegisteredShortcut {
  Combination combination;
  std::string action;
};

// The desktop's global key grabber. Both calls are made on the core thread; the X one
// carries the work to the main thread and waits for it. `on_press` runs on the main thread.
struct ShortcutFacility {
  std::function<bool(const Combination&, std::function<void()> on_press)> grab;
  std::function<void(const Combination&)> release;
};

struct ShortcutState {
  std::vector<ShortcutBinding> bindings = initial_bindings();
  std::vector<RegisteredShortcut> registered;
  bool suspended = false;  // the manager is recording a new combination

  static std::vector<ShortcutBinding> initial_bindings();
};

}  // namespace zorvane::display
