#pragma once
// lookup/: the lookup popup beside the reading band.
//
// The lookup popup beside the reading band. So far only the state the core loop reads and the
// entry points its timers call; the window, the page protocol and the player link are still to
// be written.

#include <cstdint>

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::lookup {

// Not written yet: there is no lookup window to open.
void open_window(core::CoreState& state);
// Not written yet: there is no lookup window to close.
void close_window(core::CoreState& state);
// Not written yet: there is no popup to hide.
void hide_popup(core::CoreState& state, bool closed_by_user);
// Not written yet beyond ending the outstanding ping.
void finish_player_ping(core::CoreState& state, uint64_t ping_id, bool answered);

}  // namespace zorvane::lookup
