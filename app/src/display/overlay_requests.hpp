#pragma once
// Page requests of the overlay windows, with the window set and the card window they act on.

#include <string>
#include <vector>

#include "display/card_window.hpp"
#include "display/overlay_windows.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

// The messages of the overlay pages; one from a label without an overlay window is dropped.
void handle_overlay_channel(core::CoreState& state, const std::string& label,
                            const std::string& name, const std::vector<Json>& args);

}  // namespace zorvane::overlay
