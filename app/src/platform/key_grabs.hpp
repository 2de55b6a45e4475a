#pragma once
// Global shortcuts on X11: passive key grabs on the root window, made on the main thread.

#include <memory>

#include "desktop/keys.hpp"

namespace zorvane::shell {

class App;

// Both calls are made on the core thread and wait for the main thread.
desktop::ShortcutFacility x_key_grab_facility(std::shared_ptr<App> app);

}  // namespace zorvane::shell
