#pragma once
// Global shortcuts on X11: passive key grabs on the root window, made on the main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "display/shortcut_state.hpp"

namespace zorvane::shell {

class App;

// The X keysym of a key name ("comma", "F5"); 0 when X knows no such key.
uint32_t keysym_from_name(const std::string& name);

// Both calls are made on the core thread and wait for the main thread.
display::ShortcutFacility x_key_grab_facility(std::shared_ptr<App> app);

}  // namespace zorvane::shell
