#pragma once
// Page requests of the overlay windows. The overlay window logic is still to be written; these
// entry points exist so the core loop, the card window and the settings can call them.

#include <string>
#include <vector>

#include "card_window.hpp"
#include "json.hpp"
#include "mac.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

// Not written yet: no overlay window is built, placed or closed.
void sync_overlay_windows(core::CoreState& state);
// Not written yet: gives the display cache as it stands.
std::vector<mac::DisplayInfo> current_displays(core::CoreState& state);
// Not written yet: the cursor is not tracked.
void update_cursor_tracking(core::CoreState& state);
// Not written yet: no settings are pushed.
void push_settings(core::CoreState& state, const std::string& label);

// Not written yet: every request is ignored.
void handle_overlay_channel(core::CoreState& state, const std::string& label,
                            const std::string& name, const std::vector<Json>& args);

}  // namespace zorvane::overlay
