#pragma once
// The shell's report of a destroyed window, as far as the overlay and card windows go.

#include <string>

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::overlay {

// The card window and overlay windows forget their records; other labels are not handled here.
void on_window_destroyed(core::CoreState& state, const std::string& label);

}  // namespace zorvane::overlay
