#pragma once
// The lookup popup's part of the core state.

#include <cstdint>

namespace zorvane::lookup {

struct LookupState {
  bool window_held = false;
  bool content_pending = false;
  bool band_held = false;
  bool ping_outstanding = false;
  uint64_t ping_id = 0;
  int64_t last_ping_ms = 0;  // epoch ms; 0: the next status check pings the player again
};

}  // namespace zorvane::lookup
