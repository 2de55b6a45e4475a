#pragma once
// The lookup popup beside the reading band. So far only the state the core loop reads and the
// entry points its timers call; the window, the page protocol and the player link are still to
// be written.

#include <cstdint>

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::lookup {

struct LookupState {
  bool window_held = false;
  bool content_pending = false;
  bool band_held = false;
  bool ping_outstanding = false;
  uint64_t ping_id = 0;
  int64_t last_ping_ms = 0;  // epoch ms; 0: the next status check pings the player again
};

// Not written yet: there is no lookup window to open.
void open_window(core::CoreState& state);
// Not written yet: there is no lookup window to close.
void close_window(core::CoreState& state);
// Not written yet: there is no popup to hide.
void hide_popup(core::CoreState& state, bool closed_by_user);
// Not written yet beyond ending the outstanding ping.
void finish_player_ping(core::CoreState& state, uint64_t ping_id, bool answered);

}  // namespace zorvane::lookup
