#pragma once
// manager/: the manager window, its requests and the state snapshot its pages read.
//
// The manager window: opened on a view, or raised and told the view when it is open already;
// and the events pushed into its page.

#include <optional>
#include <string>

#include "base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::manager {

// Builds the window when it is not open, keeping the view for the page to read once; nothing
// while quitting.
void open_window(core::CoreState& state, std::optional<std::string> view);
// Pushes the event to the window "manager" on "zv:event"; nothing when it is not open.
void emit_event(core::CoreState& state, const zv_core::Json& event);

}  // namespace zorvane::manager
