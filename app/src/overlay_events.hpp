#pragma once
// Outside events the shell posts to the core that concern the overlay windows: a change of the
// screens and a destroyed window. Other system notices (lock, sleep, wake) are not handled
// here yet; their cases belong in `on_system_notification` beside the screen change.

#include <cstdint>
#include <string>

namespace zorvane::core {

struct CoreState;

// A `lib::SystemNotice` kind: a change of screens re-syncs the overlay windows 300 ms later.
void on_system_notification(CoreState& state, uint8_t kind);
// The card window and overlay windows forget their records; other labels are not handled here.
void on_window_destroyed(CoreState& state, const std::string& label);

}  // namespace zorvane::core
