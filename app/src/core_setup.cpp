/*
 * Leaves the state as it was built and ignores the arguments.
 */
#include "core_setup.hpp"

namespace zorvane::core {

void set_up_core(CoreState&, const std::vector<std::string>&) {}

}  // namespace zorvane::core
