/*
 * Clears the reader's queued effects so they do not pile up; pausing changes nothing.
 */
#include "core_reading.hpp"

#include "core_state.hpp"

namespace zorvane::core {

void pause_reading(CoreState&, const std::string&) {}

void run_reader_effects(CoreState& state) {
  state.reader.effects.clear();
}

void refresh_reading(CoreState& state) {
  run_reader_effects(state);
}

}  // namespace zorvane::core
