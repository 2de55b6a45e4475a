#include "conductor/calls.hpp"

// The conductor's side of the reading: the flying cards and the shortcuts follow the reader's
// session, and its notices show on the overlay windows.

#include "conductor/settings_changes.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/overlay_display.hpp"
#include "display/overlay_windows.hpp"
#include "display/run_state.hpp"
#include "display/shortcuts.hpp"
#include "zv_core/books/reader.hpp"

namespace zorvane::conductor {

using core::CoreState;
namespace reader = zv_core::reader;

void follow_reading(CoreState& state, const reader::CardsUpdate& update) {
  if (update.active) {
    end_snooze(state);
    if (!state.settings.enabled) set_enabled(state, true);
    if (!update.boundary) engine::apply_run_state(state);
  }
  if (update.boundary) {
    if (state.reader.state == reader::ReaderState::off && state.enabled_set_by_program)
      set_enabled(state, false);
    engine::apply_run_state(state);
    display::sync_shortcuts(state);
    // No card flies while the band is up: a grown page process is renewed as the book leaves.
    if (state.reader.state == reader::ReaderState::off) overlay::renew_pages_if_due(state);
  }
  // A book that came up puts its band on screen, and the band is hovered like the cards.
  overlay::wake_cursor_tracking(state);
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

void show_notice(CoreState& state, std::string_view text) {
  overlay::show_notice(state, text);
}

}  // namespace zorvane::conductor
