#pragma once
// The settings-change operations the tray and the shortcuts call, standing in until the module
// that owns settings changes and snoozes arrives with the same signatures. They keep only what
// their callers here rely on: the merged, sanitised settings stored and saved, the run state
// re-applied and the shortcuts re-synced.

#include "json.hpp"

namespace zorvane::core {

struct CoreState;

void update_settings(CoreState& state, const zv_core::Json& patch);
void set_enabled(CoreState& state, bool value);
void snooze(CoreState& state, const zv_core::Json& minutes);
void cancel_snooze(CoreState& state);

}  // namespace zorvane::core
