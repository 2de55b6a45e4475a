#pragma once
// The screens as the cards see them: their frames and work areas in points with the origin at
// the top-left, and the pointer and idle time the core thread reads on its own X connection.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/types.hpp"

typedef struct _XDisplay Display;

namespace zorvane::shell {
class App;
}

namespace zorvane::mac {

class PointerProbe;

// Read on the main thread (and waited for); empty when the displays could not be read. The
// probe learns the screen's scale with them, so the pointer is read in the same points.
std::vector<DisplayInfo> list_displays(shell::App& app, PointerProbe& probe);
// Main-thread only: the monitors with the primary one first.
std::vector<DisplayInfo> read_displays();
// Main-thread only: device pixels per point of the screen (GDK scales all X11 monitors alike).
int screen_scale();

// The pointer and the idle time, read on a connection of the caller's own, so the cursor
// tracking never waits for the main thread. X gives the pointer in device pixels; the displays
// are in points, so the probe divides by the scale last read with them.
class PointerProbe {
 public:
  PointerProbe();
  ~PointerProbe();
  PointerProbe(const PointerProbe&) = delete;
  PointerProbe& operator=(const PointerProbe&) = delete;

  bool connected() const { return display_ != nullptr; }
  void set_scale(int scale) { scale_ = scale > 0 ? scale : 1; }
  // (floor x, floor y) in ScreenRect coordinates; (0, 0) when it cannot be read.
  std::pair<double, double> mouse_location();
  // Seconds since the last input event; 0 when it cannot be read.
  double idle_seconds();

 private:
  Display* display_ = nullptr;
  std::atomic<int> scale_ = 1;
};

}  // namespace zorvane::mac
