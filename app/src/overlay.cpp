/*
 * Answers for the display list with a copy of the cache held in the core state; the other entry
 * points return without touching the state.
 */
#include "overlay.hpp"

#include "core_state.hpp"

namespace zorvane::overlay {

void sync_overlay_windows(core::CoreState&) {}

std::vector<mac::DisplayInfo> current_displays(core::CoreState& state) {
  return state.overlay.display_cache;
}

void update_cursor_tracking(core::CoreState&) {}

void push_settings(core::CoreState&, const std::string&) {}

void handle_overlay_channel(core::CoreState&, const std::string&, const std::string&,
                            const std::vector<Json>&) {}

}  // namespace zorvane::overlay
