#pragma once
// The overlay windows on the core thread: one transparent, click-through window per wanted
// display, kept in line with the displays and the settings, the cursor positions their pages
// hit-test against, the choice of the window that hosts the reading band, the rebuild of a
// window whose page process ended, and the renewal of that process once it has grown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/labels.hpp"
#include "desktop/types.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

// How often an overlay page that keeps ending is rebuilt: at most this many times a minute.
inline constexpr size_t kRebuildsPerMinute = 3;
inline constexpr uint64_t kCursorTickMs = 50;

// "overlay-" and the display number, then "-" and the generation after the first handover.
std::string overlay_label(uint32_t display_number, uint64_t generation);

// The displays that get a window: none while the overlays are not wanted or are closing; the
// primary ones for "primary"; otherwise all, in list order.
std::vector<mac::DisplayInfo> wanted_displays(const std::vector<mac::DisplayInfo>& displays,
                                              const std::string& displays_setting, bool wanted,
                                              bool closing);

// The system's display list; a non-empty one replaces the display cache. Empty on failure.
std::vector<mac::DisplayInfo> current_displays(core::CoreState& state);
// Nothing happens in a state without a shell: there are no displays to follow.
void sync_overlay_windows(core::CoreState& state);
// Every window of the display, retiring ones too.
void close_overlay_window(core::CoreState& state, uint32_t display_number);
// Closes the retiring windows whose last card has landed and whose hover card is gone.
void let_retired_windows_go(core::CoreState& state);
void choose_band_window(core::CoreState& state);
void update_cursor_tracking(core::CoreState& state);
// The cursor timer: positions relative to each ready window, null once when the cursor leaves.
// Only while a flying card, the reading band or an open card is on screen: once none is, the
// timer stops until one of them comes up.
void track_cursor(core::CoreState& state);
// Called wherever something that can be hovered may have come up (a card on screen, the band,
// the card window): when it has, the next tick reads the pointer at once.
void wake_cursor_tracking(core::CoreState& state);
// "overlay:settings" with the whole settings, to one window.
void push_settings(core::CoreState& state, const std::string& label);
// "overlay:env" with what the pages show of the desktop (the labels the keyboard's layout
// prints on the keys shortcuts name), to one window; and to every ready one, after a change.
void push_env(core::CoreState& state, const std::string& label);
void push_env_to_ready_windows(core::CoreState& state);

// The shell destroyed a window: a card or overlay label drops its record; an overlay window
// that is still wanted is built again.
void forget_window(core::CoreState& state, const std::string& label);
// An overlay window's page process ended: the crash counts toward the rebuild limit and the
// window is closed, so that its destroyed report builds it again.
void close_crashed_window(core::CoreState& state, const std::string& label);

// The web process the overlay, the card and the speech window share grows all day while cards
// fly: WebKit keeps memory from animations started again over changed text that no page reload
// gives back. So it is read once a minute while an overlay window exists (a new window arms the
// reading), and once it has outgrown its settled size by the limit it is renewed without the
// user seeing it. While nothing is on its pages, its windows are closed and those still wanted
// built again in a new process. While cards fly, new windows in a new process take over at once
// and the old ones close as their cards land. While a book is on the band, it waits for the
// book to leave.
void arm_page_renewal(core::CoreState& state);
void page_renewal_tick(core::CoreState& state);
// Renews a grown process now unless a book is on the band or the last handover is still under
// way; then it stays due.
void renew_pages_if_due(core::CoreState& state);

}  // namespace zorvane::overlay
