#pragma once
// The overlay's part of the core state: the overlay windows and what flies in each, the hover
// card, the display list last read, the cursor tracking and the renewal of the page process.

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/types.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/store.hpp"

namespace zorvane::overlay {

using zv_core::Json;

struct OverlayWindow {
  std::string label;  // "overlay-", the display number and, after a handover, its generation
  std::map<std::string, uint64_t> flying;  // card id → instances on the page, each at least 1
  mac::ScreenRect frame;                   // the display's visible frame
  uint32_t display_number = 0;
  bool ready = false;
  bool cursor_inside = false;
  // A window of a page process being let go: its cards fly on and can be hovered, but it takes
  // no new card and no band, and it closes once the last has landed.
  bool retiring = false;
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

// A page process grown past its settled size by this much is renewed.
inline constexpr uint64_t kPageGrowthLimitBytes = uint64_t{32} << 20;

// The memory readings of the web process the overlay, the card and the speech window share, and
// the renewal of that process once it has grown.
struct PageRenewal {
  std::optional<int> pid;  // the process the readings are of
  zv_core::store::Instant first_seen{};
  std::deque<uint64_t> recent;      // the latest readings since the warm-up, oldest first
  std::optional<uint64_t> settled;  // the least floor of the readings since the warm-up
  // Grown: renewed at the next moment no card would fly anyway.
  bool due = false;
  uint64_t growth_limit = kPageGrowthLimitBytes;
  uint64_t renewals = 0;
};

struct OverlayPart {
  std::vector<OverlayWindow> windows;
  std::optional<HoverCard> hover_card;
  uint64_t hover_token = 0;  // the token of the newest hover card; the first is 1
  // The last non-empty display list read from the system.
  std::vector<mac::DisplayInfo> display_cache;
  bool card_page_ready = false;  // "card:ready" arrived since the card window was built
  bool card_window_created = false;
  // The card window runs in a page process being let go: it closes once no card is shown.
  bool card_window_retiring = false;
  bool overlays_wanted = false;
  bool overlays_closing = false;
  std::optional<std::string> band_window;  // label of the window hosting the reading band
  std::optional<std::pair<double, double>> last_cursor;
  bool cursor_tracking = false;
  bool cursor_idle = false;  // tracking on, but nothing to hover: the timer rests
  // Display number → when its page process ended lately: a page that keeps crashing is
  // rebuilt only a few times a minute.
  std::map<uint32_t, std::deque<zv_core::store::Instant>> page_crashes;
  PageRenewal renewal;
  // How many times the overlay windows were handed over to a new page process while in use:
  // the windows of each handover are labelled apart from those they replace.
  uint64_t page_generation = 0;
};

}  // namespace zorvane::overlay
