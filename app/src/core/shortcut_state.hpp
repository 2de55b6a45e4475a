#pragma once
// The shortcuts' part of the core state: the five bindings and what is grabbed now.

#include <array>
#include <string>
#include <vector>

#include "desktop/keys.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::display {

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
  desktop::Combination combination;
  std::string action;
};

struct ShortcutState {
  std::vector<ShortcutBinding> bindings = initial_bindings();
  std::vector<RegisteredShortcut> registered;
  bool suspended = false;  // the manager is recording a new combination
  // What the user's layout prints on each letter, digit and punctuation key, keyed as the
  // settings spell the key ("Y": "Z" on a German layout); keys it leaves empty are left out.
  zv_core::Json key_labels = zv_core::Json::object();

  static std::vector<ShortcutBinding> initial_bindings() {
    std::vector<ShortcutBinding> bindings;
    for (const ShortcutAction& entry : kShortcutTable)
      bindings.push_back({entry.action, "", true});
    return bindings;
  }
};

}  // namespace zorvane::display
