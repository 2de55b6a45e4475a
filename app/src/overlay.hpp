#pragma once
// Page requests of the overlay and card windows. The card window logic is still to be
// written; its entry points exist so the core loop and the overlay windows can route to them.

#include <string>
#include <vector>

#include "json.hpp"
#include "overlay_windows.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

// Not written yet: every request is ignored.
void handle_card_channel(core::CoreState& state, const std::string& name,
                         const std::vector<Json>& args);
// The messages of the overlay pages; one from a label without an overlay window is dropped.
void handle_overlay_channel(core::CoreState& state, const std::string& label,
                            const std::string& name, const std::vector<Json>& args);

// The card window. Not written yet: no window is made or shown.
void create_card_window(core::CoreState& state);
void show_card(core::CoreState& state);
// Not written yet: no card is placed for a hover.
void place_hover_card(core::CoreState& state, const std::string& label, const Json& hover);
// Not written yet: there is no card window to close or forget.
void close_card_window(core::CoreState& state);
void forget_card_window(core::CoreState& state);
// Not written yet beyond forgetting the hover card: there is no card window to hide.
void dismiss_hover_card(core::CoreState& state);
// Not written yet: nothing is spoken on hover.
void speak_on_hover(core::CoreState& state, const std::string& card_id);

}  // namespace zorvane::overlay
