#pragma once
// The overlay windows as the flying cards see them: which windows exist and are ready, what
// flies in each, and whether the display is shown on its target (the screen's overlay windows,
// the Touch Bar, or both). Building, placing and closing the windows is the overlay sync's.

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/overlay_state.hpp"
#include "desktop/types.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

// "screen", "touchbar" or "both": the Touch Bar only counts when its status is "ok".
std::string effective_target(const core::CoreState& state);
// Distinct card ids summed over the windows: one card flying twice in a window counts once.
uint64_t count_flying_items(const core::CoreState& state);
void set_display_shown(core::CoreState& state, bool show);
// Every ready window, in list order.
void emit_to_overlays(core::CoreState& state, const std::string& channel, const Json& payload);
// Cut to 120 UTF-16 code units; to the windows that take new cards.
void show_notice(core::CoreState& state, std::string_view text);

// The effective target is exactly "touchbar".
bool target_is_touchbar(const core::CoreState& state);
// Some overlay window that takes new cards has reported ready.
bool any_window_ready(const core::CoreState& state);

}  // namespace zorvane::overlay
