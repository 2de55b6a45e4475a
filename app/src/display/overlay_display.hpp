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

#include "base/json.hpp"
#include "base/store.hpp"
#include "platform/panels.hpp"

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
  std::vector<OverlayWindow> windows;
  std::optional<HoverCard> hover_card;
  uint64_t hover_token = 0;  // the token of the newest hover card; the first is 1
  // The last non-empty display list read from the system.
  std::vector<mac::DisplayInfo> display_cache;
  bool card_page_ready = false;  // "card:ready" arrived since the card window was built
  bool card_window_created = false;
  bool overlays_wanted = false;
  bool overlays_closing = false;
  std::optional<std::string> band_window;  // label of the window hosting the reading band
  std::optional<std::pair<double, double>> last_cursor;
  bool cursor_tracking = false;
  // Display number → when its page process ended lately: a page that keeps crashing is
  // rebuilt only a few times a minute.
  std::map<uint32_t, std::deque<zv_core::store::Instant>> page_crashes;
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
