#pragma once
// The state snapshot the manager's pages read: answered to getState and updateSettings, and
// pushed as "state" 40 ms after a change.

#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::manager {

// Only reads: the keys in the order the pages rely on, every one with a form for its absent
// case, so building it cannot fail.
zv_core::Json build_state_snapshot(const core::CoreState& state);

}  // namespace zorvane::manager
