#pragma once
// The overlay windows as the flying cards see them: which windows exist and are ready, what
// flies in each, and whether the display is shown on its target (the screen's overlay windows,
// the Touch Bar, or both). Building, placing and closing the windows is the overlay sync's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "mac.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

struct OverlayWindow {
  std::string label;                       // "overlay-" and the display number
  std::map<std::string, uint64_t> flying;  // card id → instances on the page, each at least 1
  mac::ScreenRect frame;                   // the display's visible frame
  uint32_t display_number = 0;
  bool ready = false;
  bool cursor_inside = false;
};

// The card shown in the card window, and the overlay window it was hovered in.
struct HoverCard {
  std::string card_id;
  std::string window_label;
};

struct OverlayPart {
  std::vector<OverlayWindow> windows;
  std::optional<HoverCard> hover_card;
  bool overlays_wanted = false;
  bool overlays_closing = false;
};

// "screen", "touchbar" or "both": the Touch Bar only counts when its status is "ok".
std::string effective_target(const core::CoreState& state);
// Distinct card ids summed over the windows: one card flying twice in a window counts once.
uint64_t count_flying_items(const core::CoreState& state);
void set_display_shown(core::CoreState& state, bool show);
// Every ready window, in list order.
void emit_to_overlays(core::CoreState& state, const std::string& channel, const Json& payload);
// Cut to 120 UTF-16 code units.
void show_notice(core::CoreState& state, std::string_view text);

}  // namespace zorvane::overlay
