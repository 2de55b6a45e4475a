#pragma once
// Global shortcuts on X11: passive key grabs on the root window of the keys at the places the
// settings name, and what the user's layout prints on them; all of it on the main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/keys.hpp"

namespace zorvane::shell {

class App;

// Both calls are made on the core thread and wait for the main thread.
desktop::ShortcutFacility x_key_grab_facility(std::shared_ptr<App> app);

// Main thread: the symbol the key at the place ("AC03") types in the layout in use, as the tray
// shows it; 0 when there is none.
uint32_t key_symbol_at(const std::string& place);

}  // namespace zorvane::shell
