#pragma once
// Every change of settings, whatever its source, and the run state of the flying cards:
// running, snoozed for a while, or switched off.

#include <string>
#include <vector>

#include "conductor/calls.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

// The state push's handler: the manager's snapshot, only while its window exists.
void push_state(core::CoreState& state);
// The snooze is over; the display is not brought in line with it here.
void end_snooze(core::CoreState& state);

// The keys whose value differs between two settings objects, in the order of `before`.
std::vector<std::string> changed_keys(const zv_core::Json& before, const zv_core::Json& after);
// The snooze length in whole milliseconds.
uint64_t snooze_ms(const zv_core::Json& minutes);

}  // namespace zorvane::conductor
