#pragma once
// What the flying cards need from the desktop: pushing an event into a window's page, the
// user's idle time, whether the session is locked, and where the mouse is. The real program
// hands in the shell's functions; tests hand in fakes that record and answer as told.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "platform/panels.hpp"

namespace zorvane::shell {
class App;
struct WindowSpec;
}  // namespace zorvane::shell

namespace zorvane::engine {

using zv_core::Json;

struct DesktopPorts {
  std::function<void(const std::string& label, const std::string& channel, const Json& payload)>
      emit_to_window;
  std::function<double()> idle_seconds;
  // Left empty where the platform offers no query: the lock flag the system notices keep is
  // read instead.
  std::function<bool()> screen_locked;
  std::function<std::pair<double, double>()> mouse_location;

  // The shell's windows, called from the core thread; each waits for the main thread.
  std::function<bool(const std::string& label)> has_window;
  // Builds the window with the named bridge part ("card", ...) as its initialisation script;
  // an error text when it could not be built.
  std::function<std::optional<std::string>(const shell::WindowSpec& spec,
                                           const std::string& bridge_part)>
      build_window;
  std::function<void(const std::string& label)> make_card_panel;
  // Sets the frame and orders the window front without activating it.
  std::function<void(const std::string& label, mac::ScreenRect frame)> show_window_at;
  std::function<void(const std::string& label)> hide_window;
  std::function<void(const std::string& label)> present_window;
  std::function<void(const std::string& label)> close_panel_window;
  // The frame of a window that exists and is visible.
  std::function<std::optional<mac::ScreenRect>(const std::string& label)> visible_window_frame;
};

// Before the shell's application exists: pushes go nowhere, the user counts as present, the
// mouse rests at the origin, and there are no windows (none can be built).
DesktopPorts detached_ports();
// The shell's pushes, and the pointer and idle time read on the calling thread's own X
// connection (call it on the core thread).
DesktopPorts shell_ports(std::shared_ptr<shell::App> app);

// Raw 64-bit draws; every real in [0, 1) is made from one of them by `draw_unit`.
using RandomSource = std::function<uint64_t()>;
// Seeded once from the system's entropy.
RandomSource system_random_source();
// The top 53 bits scaled to [0, 1): never 1.0, whatever the generator returns.
double unit_from_bits(uint64_t bits);

}  // namespace zorvane::engine
