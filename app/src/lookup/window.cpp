#include "lookup/window.hpp"

#include "core/state.hpp"

namespace zorvane::lookup {

void open_window(core::CoreState&) {}

void close_window(core::CoreState&) {}

void hide_popup(core::CoreState&, bool) {}

void finish_player_ping(core::CoreState& state, uint64_t ping_id, bool) {
  if (state.lookup.ping_outstanding && state.lookup.ping_id == ping_id) {
    state.lookup.ping_outstanding = false;
  }
}

}  // namespace zorvane::lookup
