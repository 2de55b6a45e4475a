#pragma once
// Page requests of the overlay and card windows. The overlay and card window logic is still to
// be written; these entry points exist so the core loop can route to them.

#include <string>
#include <vector>

#include "json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

// Not written yet: no overlay window is built, placed or closed.
void sync_overlay_windows(core::CoreState& state);
// Not written yet beyond forgetting the hover card: there is no card window to hide.
void dismiss_hover_card(core::CoreState& state);

// Not written yet: every request is ignored.
void handle_card_channel(core::CoreState& state, const std::string& name,
                         const std::vector<Json>& args);
// Not written yet: every request is ignored.
void handle_overlay_channel(core::CoreState& state, const std::string& label,
                            const std::string& name, const std::vector<Json>& args);

// The card window. Not written yet: no window is made or shown.
void create_card_window(core::CoreState& state);
void show_card(core::CoreState& state);
// Not written yet beyond forgetting the hover card: there is no card window to hide.
void dismiss_hover_card(core::CoreState& state);
// Not written yet: nothing is spoken on hover.
void speak_on_hover(core::CoreState& state, const std::string& card_id);

}  // namespace zorvane::overlay
