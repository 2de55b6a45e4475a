/*
 * Defines the shortcut sync with an empty body, so calling it changes nothing.
 */
#include "shortcuts.hpp"

namespace zorvane::core {

void sync_shortcuts(CoreState&) {}

}  // namespace zorvane::core
