#include "core_reading.hpp"

#include "core_state.hpp"

namespace zorvane::core {

void pause_reading(CoreState&, const std::string&) {}

void run_reader_effects(CoreState& state) {
  state.reader.effects.clear();
}

}  // namespace zorvane::core
