#pragma once
// The global shortcuts. Still to be written: this is the entry point core set-up calls.

namespace zorvane::core {

struct CoreState;

// Not written yet: no shortcut is registered.
void sync_shortcuts(CoreState& state);

}  // namespace zorvane::core
