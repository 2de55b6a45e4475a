/*
 * Fills a DesktopPorts with functions that do nothing or give a fixed answer, for use with no
 * desktop behind them.
 */
#include "desktop/ports.hpp"

namespace zorvane::desktop {

DesktopPorts detached_ports() {
  // Ports not assigned below stay empty, and calling an empty std::function throws, so callers
  // must test those first.
  DesktopPorts ports;
  ports.emit_to_window = [](const std::string&, const std::string&, const Json&) {};
  ports.idle_seconds = [] { return 0.0; };
  ports.mouse_location = [] { return std::pair<double, double>{0, 0}; };
  ports.has_window = [](const std::string&) { return false; };
  // Building fails with an Error rather than silently, which agrees with has_window answering
  // false.
  ports.build_window = [](const shell::WindowSpec&, const std::string&) {
    return zv_core::Result<void>(zv_core::Error{{}, "no shell to build windows in"});
  };
  ports.build_speech_window = [](const shell::WindowSpec&) {
    return zv_core::Result<void>(zv_core::Error{{}, "no shell to build windows in"});
  };
  ports.make_card_panel = [](const std::string&) {};
  ports.show_window_at = [](const std::string&, mac::ScreenRect) {};
  ports.hide_window = [](const std::string&) {};
  ports.present_window = [](const std::string&) {};
  ports.close_window = [](const std::string&) {};
  ports.visible_window_frame = [](const std::string&) -> std::optional<mac::ScreenRect> {
    return std::nullopt;
  };
  return ports;
}

}  // namespace zorvane::desktop
