#pragma once
// The shell's reports about a window that went away: destroyed, or its page process ended. A
// label may belong to any subsystem, so the conductor hands each to the one that owns it.

#include <string>

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

// The window's subsystem forgets it: the manager lifts a shortcut suspension and starts the
// Dock check, the card and overlay windows drop their records, speech and lookup let go of theirs.
void on_window_destroyed(core::CoreState& state, const std::string& label);
// A window's page process ended: speech, lookup, card and overlay windows are closed (an overlay
// window is built again once it is destroyed); any other page is reloaded.
void handle_page_ended(core::CoreState& state, const std::string& label);

}  // namespace zorvane::conductor
