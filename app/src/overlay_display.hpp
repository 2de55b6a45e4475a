#pragma once
// The overlay part of the core state as the flying cards see it: the hover card and the flags
// that stop new hovers, and the effective target of the display (the screen's overlay windows,
// the Touch Bar, or both).

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

struct HoverAnchor {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// The card shown in the card window and the item it belongs to.
struct HoverCard {
  std::string card_id;
  std::optional<std::string> window_label;  // none for a Touch Bar card
  Json card;
  HoverAnchor anchor;
  double cursor_x = 0;
  double centre_x = std::numeric_limits<double>::quiet_NaN();  // Touch Bar cards only
  uint64_t last_inside = 0;  // epoch ms; 0 while the cursor rests on the item
  uint64_t token = 0;
  bool from_touchbar = false;
};

struct OverlayPart {
  std::optional<HoverCard> hover_card;
  uint64_t hover_token = 0;  // the token of the newest hover card; the first is 1
  bool overlays_closing = false;
};

// "screen", "touchbar" or "both": the Touch Bar only counts when its status is "ok".
std::string effective_target(const core::CoreState& state);

}  // namespace zorvane::overlay
