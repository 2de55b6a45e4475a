#pragma once
// Key combinations as the desktop grabs them: the settings' accelerator text parsed into
// modifiers and an X key name, and the desktop's global key grabber. The tray menu shows the
// same combinations, so both sides of the desktop interface read them here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::desktop {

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

// The desktop's global key grabber. Both calls are made on the core thread; the X one
// carries the work to the main thread and waits for it. `on_press` runs on the main thread.
struct ShortcutFacility {
  std::function<bool(const Combination&, std::function<void()> on_press)> grab;
  std::function<void(const Combination&)> release;
};

// Rewrites the setting's spelling ("Cmd", "Option", ",", "Esc"...) and parses it; none when it
// does not name one key with known modifiers.
std::optional<Combination> normalize_accelerator(std::string_view text);
// The rewriting alone, before parsing: "Control+Alt+," → "Control+Alt+Comma".
std::string rewrite_accelerator(std::string_view text);

}  // namespace zorvane::desktop

namespace zorvane::shell {

// The X keysym of a key name ("comma", "F5"); 0 when X knows no such key. The platform
// answers it, so equal keys spelled differently get one combination id.
uint32_t keysym_from_name(const std::string& name);

}  // namespace zorvane::shell
