#pragma once
// lookup/: the lookup popup beside the reading band: its window and placement, the page
// protocol, the external player link, the AI explanations and the saved words. It stands on
// helpers/ and the folders below it.
//
// The lookup window: a panel that never takes the focus, built hidden on the own page (or the
// player's), placed beside the held band when its page reports its height, watched while shown,
// hidden when the cursor leaves it and closed after two minutes unused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lookup_state.hpp"
#include "core/timer_table.hpp"
#include "desktop/labels.hpp"
#include "ipc/channel.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::shell {
struct Rgba;
}

namespace zorvane::lookup {

inline constexpr const char* kTitle = "Zorvane 查词";
inline constexpr uint64_t kWatchMs = 100;
inline constexpr uint64_t kReopenMs = 50;
inline constexpr int64_t kLeaveHideMs = 500;

// The page's address: origin, path, then mode=strip and the theme, form-encoded.
std::string page_address(std::string_view origin, std::string_view path, std::string_view theme);
// "#1d1d20" for dark (or "auto" while the desktop is dark), else "#f6f0e2".
std::string pick_background(core::CoreState& state, std::string_view theme);
shell::Rgba background_color(std::string_view hex);

// Nothing new is opened or shown while the popup or the program is on its way out.
bool is_quitting(const core::CoreState& state);

void open_window(core::CoreState& state);
void show_popup(core::CoreState& state);
void hide_popup(core::CoreState& state, bool by_user);
void close_window(core::CoreState& state);
// A page load of the window `window_id` started: the second start closes the window.
void note_page_load(core::CoreState& state, uint64_t window_id);
// Whether the window may navigate to `url`; the player's start link starts the player instead.
bool filter_navigation(const ipc::Tx& tx, bool for_player, const std::string& player_origin,
                       const std::string& own_origin, const std::string& url);
// The page reported its content height (already capped): place, and show on the first one.
void place_popup(core::CoreState& state, double height);
// Every 100 ms while shown: hides the popup after the cursor stayed away 500 ms.
void watch_popup(core::CoreState& state);
void fire_timer(core::CoreState& state, timers::LookupSub sub);
// The shell destroyed the lookup window.
void on_window_destroyed(core::CoreState& state);
// Holds the reading band still while the popup is up (or lets it go), with a note for the band
// such as "offline"; nothing while no band is on screen.
void pin_book_band(core::CoreState& state, bool pinned, const std::optional<std::string>& note);

}  // namespace zorvane::lookup
