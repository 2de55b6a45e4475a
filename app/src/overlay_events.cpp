/*
 * Passes a destroyed window on for cleanup when its label is "card" or begins with "overlay-".
 */
#include "overlay_events.hpp"

#include "core_state.hpp"
#include "overlay_windows.hpp"

namespace zorvane::core {

void on_window_destroyed(CoreState& state, const std::string& label) {
  if (label == "card" || label.starts_with("overlay-")) overlay::forget_window(state, label);
}

}  // namespace zorvane::core
