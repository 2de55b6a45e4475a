#pragma once
// The lookup window's desktop calls as the platform makes them.

#include <memory>

#include "lookup/state.hpp"

namespace zorvane::shell {
class App;
}

namespace zorvane::lookup {

// Each call waits for the main thread, except the page deliveries, which are posted.
LookupPorts shell_lookup_ports(std::shared_ptr<shell::App> app);

}  // namespace zorvane::lookup
