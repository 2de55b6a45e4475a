#pragma once
// The tray icon and the application menu. Still to be written: these are the entry points
// core set-up calls.

namespace zorvane::core {

struct CoreState;

// Not written yet: the application keeps the shell's default menu.
void create_app_menu(CoreState& state);
// Not written yet: no tray icon is created.
void create_tray(CoreState& state);

}  // namespace zorvane::core
