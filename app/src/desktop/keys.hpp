#pragma once
// Key combinations as the desktop grabs them: the settings' accelerator text parsed into
// modifiers and the place of a key on the keyboard, and the desktop's global key grabber. The
// settings name a key by what a US keyboard prints on it, which is where it sits, whatever the
// user's layout prints there: the grab takes the key at that place, and the pages and the tray
// show the label the layout gives it. The tray menu shows the same combinations, so both sides
// of the desktop interface read them here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::desktop {

inline constexpr uint32_t kModShift = 1;
inline constexpr uint32_t kModControl = 2;
inline constexpr uint32_t kModAlt = 4;
inline constexpr uint32_t kModSuper = 8;

// A parsed key combination. "Command" is Super here, "CommandOrControl" is Control.
struct Combination {
  uint32_t modifiers = 0;
  std::string key;  // the key's place, as XKB names it: "AC03" (D), "AB08" (comma), "FK05"
  uint64_t id = 0;  // equal for equal combinations
  // Modifiers in a fixed order and the key's place: "<Control><Alt><AB08>".
  std::string accelerator() const;
  bool operator==(const Combination&) const = default;
};

// The desktop's global key grabber. The calls are made on the core thread; the X one carries
// the work to the main thread and waits for it. `on_press` and `on_change` run on the main
// thread.
struct ShortcutFacility {
  std::function<bool(const Combination&, std::function<void()> on_press)> grab;
  std::function<void(const Combination&)> release;
  // What the user's keyboard layout prints on the keys at these places now ("Z" at AB01 on a
  // German layout), in their order; "" where it prints nothing.
  std::function<std::vector<std::string>(const std::vector<std::string>& places)> labels;
  // Calls `on_change` each time the keyboard layout has changed, from then on.
  std::function<void(std::function<void()> on_change)> watch_layout;
};

// A key whose label depends on the layout, as the settings spell it ("Y", ",") and its place.
struct LabelledKey {
  std::string key;
  std::string place;
};
// The letter, digit and punctuation keys.
std::vector<LabelledKey> layout_keys();

// Rewrites the setting's spelling ("Cmd", "Option", ",", "Esc"...) and parses it; none when it
// does not name one key with known modifiers.
std::optional<Combination> normalize_accelerator(std::string_view text);
// The rewriting alone, before parsing: "Control+Alt+," → "Control+Alt+Comma".
std::string rewrite_accelerator(std::string_view text);

}  // namespace zorvane::desktop
