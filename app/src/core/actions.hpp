#pragma once
// The one table of named actions: every job that the tray, the application menu, the global
// shortcuts and the manager start alike, each written once with the ids it is known by there.
// The subsystems look actions up here on the floor; the conductor, which may call across them,
// defines the table (conductor/actions.cpp).
// An action keeps every id it ever had (stored settings and pages may carry either), so the
// tray's "tray:quit" and the application menu's "quit" are two ids of one action.

#include <span>
#include <string_view>

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

using core::CoreState;

// Which list an id belongs to. The tray and the application menu share one dispatch, but an id
// is looked up only in its own list, so "toggle" from a menu stays unknown.
enum class ActionSource { tray, app_menu, shortcut };

struct NamedAction {
  std::string_view name;
  std::string_view tray_id;      // the tray item's id, empty when the tray has no such item
  std::string_view app_menu_id;  // the application menu's id, empty when not bound there
  std::string_view shortcut;     // the global shortcut binding's name, empty when none
  void (*run)(CoreState&);
};

// A tray item whose id carries its value after a fixed prefix ("tray:snooze:30").
struct ParameterAction {
  std::string_view name;
  std::string_view tray_prefix;
  void (*run)(CoreState&, std::string_view value);
};

std::span<const NamedAction> named_actions();
std::span<const ParameterAction> parameter_actions();

// The tray id of a named action and the id prefix of a parameter action, as the menu builder
// writes them; empty for a name the table does not hold.
std::string_view tray_id_of(std::string_view name);
std::string_view tray_prefix_of(std::string_view name);

// The action's id in that list; empty when it has none there.
std::string_view id_in(const NamedAction& action, ActionSource source);
// The action known by that id in that list; none for an empty or unknown id.
const NamedAction* find_action(ActionSource source, std::string_view id);
// The parameter action whose prefix the tray id starts with.
const ParameterAction* find_parameter_action(std::string_view tray_id);

// Runs the action known by that id in that list (for the tray, a parameter action whose prefix
// the id starts with); false, having done nothing, when none is.
bool run_action_by_id(CoreState& state, ActionSource source, std::string_view id);
// Runs the action of that name; nothing for a name the table does not hold.
void run_named_action(CoreState& state, std::string_view name);

}  // namespace zorvane::conductor
