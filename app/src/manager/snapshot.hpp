#pragma once
// The state snapshot the manager's pages read.

#include "base/json.hpp"

namespace zorvane::core {

struct CoreState;

// Not written yet beyond the settings, the run state and the login item's real status.
zv_core::Json build_state_snapshot(CoreState& state);

}  // namespace zorvane::core
