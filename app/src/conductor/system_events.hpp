#pragma once
// What the desktop tells the program: screen lock and sleep suspend the flying cards, a change
// of screens re-syncs the overlay windows.

#include <cstdint>
#include <functional>

#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

inline constexpr uint64_t kOverlayResyncMs = 300;

// The one entry for every system notice kind (program::SystemNotice): 0 locked, 1 unlocked,
// 2 going to sleep, 3 awake, 4 screens changed.
void on_system_notification(core::CoreState& state, uint8_t kind);
// Re-arms the overlay re-sync, so a burst of changes gives one.
void on_screens_changed(core::CoreState& state);

// A second launch: the manager window on its default view.
void reopen_manager(core::CoreState& state);

}  // namespace zorvane::conductor
