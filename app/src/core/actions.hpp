#pragma once
// The names and ids of the named actions: every job that the tray, the application menu, the
// global shortcuts and the manager start alike, each written once with the ids it is known by
// there. The menus and shortcuts find an action here on the floor; what each action does is the
// conductor's (conductor/actions.hpp), since it calls across the subsystems.
// An action keeps every id it ever had (stored settings and pages may carry either), so the
// tray's "tray:quit" and the application menu's "quit" are two ids of one action.

#include <optional>
#include <span>
#include <string_view>

#include "core/conductor_calls.hpp"

namespace zorvane::core {

struct ActionIds {
  std::string_view name;
  std::string_view tray_id;      // the tray item's id, empty when the tray has no such item
  std::string_view app_menu_id;  // the application menu's id, empty when not bound there
  std::string_view shortcut;     // the global shortcut binding's name, empty when none
};

// A tray item whose id carries its value after a fixed prefix ("tray:snooze:30").
struct ParameterIds {
  std::string_view name;
  std::string_view tray_prefix;
};

std::span<const ActionIds> action_ids();
std::span<const ParameterIds> parameter_ids();

// The tray id of a named action and the id prefix of a parameter action, as the menu builder
// writes them; empty for a name the table does not hold.
std::string_view tray_id_of(std::string_view name);
std::string_view tray_prefix_of(std::string_view name);

// The action's id in that list; empty when it has none there.
std::string_view id_in(const ActionIds& action, ActionSource source);

// An id found in its list: the action's name, and for a parameter action the value after its
// prefix.
struct FoundAction {
  std::string_view name;
  std::optional<std::string_view> value;
};
// The action known by that id in that list (for the tray, also a parameter action whose prefix
// the id starts with); none for an empty or unknown id.
std::optional<FoundAction> find_action(ActionSource source, std::string_view id);

}  // namespace zorvane::core
