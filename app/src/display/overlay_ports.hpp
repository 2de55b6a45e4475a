#pragma once
// What the overlay windows need from the shell: the display list, building a click-through
// panel with the overlay page, moving, showing and closing it, and reloading a page. The real
// program hands in the shell's main-thread calls; tests that run the core without a display
// hand in fakes, and a state without a shell has none (no display, no window).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/panels.hpp"

namespace zorvane::shell {
class App;
}

namespace zorvane::overlay {

struct OverlayWindowSpec {
  std::string label;
  mac::ScreenRect frame;
  bool content_protected = false;
};

struct OverlayShellPorts {
  // Empty when the displays could not be read.
  std::function<std::vector<mac::DisplayInfo>()> list_displays;
  // Builds the hidden window and turns it into an overlay panel; an error text when it failed.
  std::function<std::optional<std::string>(const OverlayWindowSpec&)> build_window;
  std::function<bool(const std::string& label)> has_window;
  std::function<void(const std::string& label, const mac::ScreenRect& frame)> place_window;
  // Shows the window above the others without giving it the focus.
  std::function<void(const std::string& label, const mac::ScreenRect& frame)> order_front;
  std::function<void(const std::string& label)> close_window;
  std::function<void(const std::string& label)> reload_page;
};

// The shell's calls, each run on the main thread and waited for (callable from the core).
OverlayShellPorts shell_overlay_ports(std::shared_ptr<shell::App> app);

}  // namespace zorvane::overlay
