#pragma once
// The five global shortcuts: which of them are wanted at the moment, the rewriting of a setting
// into a key combination, their registration at the desktop's key grabber (keybinder on X11,
// driven on the main thread), the flags the manager shows, and what a press does.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/channel.hpp"

namespace zorvane::shell {
class App;
}

namespace zorvane::core {

struct CoreState;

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

// The desktop's global key grabber. Both calls are made on the core thread; the keybinder one
// carries the work to the main thread and waits for it. `on_press` runs on the main thread.
struct ShortcutFacility {
  std::function<bool(const Combination&, std::function<void()> on_press)> grab;
  std::function<void(const Combination&)> release;
};
ShortcutFacility keybinder_facility(std::shared_ptr<shell::App> app);

struct ShortcutState {
  std::vector<ShortcutBinding> bindings = initial_bindings();
  std::vector<RegisteredShortcut> registered;
  bool suspended = false;  // the manager is recording a new combination
  // Empty until first used: then keybinder on the state's shell, when there is one.
  ShortcutFacility facility;

  static std::vector<ShortcutBinding> initial_bindings();
};

// Rewrites the setting's spelling ("Cmd", "Option", ",", "Esc"...) and parses it; none when it
// does not name one key with known modifiers.
std::optional<Combination> normalize_accelerator(std::string_view text);
// The rewriting alone, before parsing: "Control+Alt+," → "Control+Alt+Comma".
std::string rewrite_accelerator(std::string_view text);

// Recomputes which actions are wanted now, then runs one registration pass.
void sync_shortcuts(CoreState& state);
// Releases everything, then grabs each wanted binding in table order, recording its flag.
void register_shortcuts(CoreState& state);
// The quit's part: every grab released and the registered list emptied.
void unregister_all_shortcuts(CoreState& state);
// True when there is no binding with that name.
bool is_shortcut_ok(const std::vector<ShortcutBinding>& bindings, std::string_view action);

// Main thread: hands the press to the core as a job.
void post_shortcut_fired(const ipc::Tx& tx, const std::string& action);
// Core thread: what a press does.
void handle_shortcut(CoreState& state, const std::string& action);

}  // namespace zorvane::core
