#pragma once
// The card window: the detail card that opens beside a hovered flying card (on an overlay or
// on the Touch Bar), the only clickable part of the danmaku display. One window labelled
// "card", built on first use, hidden between uses and closed after three minutes of disuse.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/labels.hpp"
#include "desktop/types.hpp"
#include "display/overlay_display.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

using zv_core::Json;

using desktop::kCardLabel;
inline constexpr uint64_t kHoverCardTimeoutMs = 60'000;
inline constexpr uint64_t kCardWindowCloseMs = 180'000;
inline constexpr uint64_t kHoverLeaveCheckMs = 100;
// A Touch Bar card closes this long after the cursor left both the item and the card.
inline constexpr uint64_t kTouchBarLeaveMs = 600;

struct CardSize {
  double width = 0;
  double height = 0;
  bool operator==(const CardSize&) const = default;
};

// The page's measured size, converted by the pages' number rules and clamped to 200..480 by
// 60..440; a value that is not a finite non-zero number gives the minimum.
CardSize card_window_size(const Json* width, const Json* height);
// Beside an overlay item: centred on the cursor, 8 points inside the display, below the item
// when it fits and above it otherwise. `frame` is the overlay window's; the anchor and cursor
// are in its page's coordinates. The result is in screen points.
mac::ScreenRect overlay_card_frame(const mac::ScreenRect& frame, const HoverAnchor& anchor,
                                   double cursor_x, CardSize size);
// 10 points above the bottom of the display's visible frame, centred on `centre_x` when it is a
// number, else on the display.
mac::ScreenRect touchbar_card_frame(const mac::ScreenRect& visible_frame, double centre_x,
                                    CardSize size);
// The first built-in display, else the first primary one.
std::optional<mac::DisplayInfo> touchbar_display(const std::vector<mac::DisplayInfo>& displays);

struct HoverStart;

// "overlay:hover-start" from an overlay window, as the page sends it ({"card", "anchor", "x"})
// or decoded; a payload of another shape is dropped.
void place_hover_card(core::CoreState& state, const std::string& sender_label, const Json& payload);
void show_hover_card(core::CoreState& state, const std::string& sender_label,
                     const HoverStart& start);
void create_card_window(core::CoreState& state);
// Pushes "card:show" when a hover card exists and the card page is ready.
void show_card(core::CoreState& state);
void dismiss_hover_card(core::CoreState& state);
void close_card_window(core::CoreState& state);
void speak_on_hover(core::CoreState& state, const std::string& card_id);
// Page requests on the "card" channel: "ready", "size", "mark", "speak".
void handle_card_channel(core::CoreState& state, const std::string& name,
                         const std::vector<Json>& args);
// TimerKind 10: whether the cursor still rests on a Touch Bar card.
void check_hover_leave(core::CoreState& state);

}  // namespace zorvane::overlay
