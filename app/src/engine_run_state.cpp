/*
 * Defines applying the run state as an operation without effect.
 */
#include "engine_run_state.hpp"

namespace zorvane::core {

void apply_run_state(CoreState&) {}

}  // namespace zorvane::core
