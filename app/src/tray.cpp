/*
 * Provides the menu and tray entry points, both with empty bodies.
 */
#include "tray.hpp"

namespace zorvane::core {

void create_app_menu(CoreState&) {}

void create_tray(CoreState&) {}

}  // namespace zorvane::core
