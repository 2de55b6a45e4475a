#pragma once
// The tray as the desktop shows it: the items of its menu, and the icon that shows them, which
// the core holds in its state.

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The icon is made by the platform's tray menu, in the shell's namespace.
namespace zorvane::shell {
class TrayIcon;
}  // namespace zorvane::shell

namespace zorvane::display {

struct TrayItem {
  enum class Kind { label, normal, check, separator, submenu };
  Kind kind = Kind::label;
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;  // the setting's text, only when it parses
  bool checked = false;
  bool enabled = true;
  std::vector<TrayItem> children;
  bool operator==(const TrayItem&) const = default;
};

// The icon lives on the main thread; the core holds it and the image it shows.
struct TrayState {
  std::shared_ptr<shell::TrayIcon> icon;  // none when the tray could not be made
  bool running = false;
};

}  // namespace zorvane::display
