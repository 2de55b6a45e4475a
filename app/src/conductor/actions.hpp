#pragma once
// What each named action does: the tray, the application menu, the global shortcuts and the
// manager find an action by its ids on the floor (core/actions.hpp); the conductor, which may
// call across the subsystems, runs it. Every name of the floor's table has its body here.

#include <span>
#include <string_view>

#include "core/actions.hpp"

namespace zorvane::conductor {

using core::ActionSource;
using core::CoreState;

struct ActionBody {
  std::string_view name;
  void (*run)(CoreState&);
};

struct ParameterActionBody {
  std::string_view name;
  void (*run)(CoreState&, std::string_view value);
};

std::span<const ActionBody> action_bodies();
std::span<const ParameterActionBody> parameter_action_bodies();

// Runs the action known by that id in that list (for the tray, a parameter action whose prefix
// the id starts with); false, having done nothing, when none is.
bool run_action_by_id(CoreState& state, ActionSource source, std::string_view id);
// Runs the action of that name; nothing for a name the table does not hold.
void run_named_action(CoreState& state, std::string_view name);

}  // namespace zorvane::conductor
