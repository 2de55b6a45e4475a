/*
 * Looks up action ids in two constant tables: one of actions with a fixed id per source, one of
 * tray prefixes followed by a value. find_action turns an id into a name, while tray_id_of and
 * tray_prefix_of go from name to id. Names and ids come back as views into the tables, and a
 * parameter's value as a view into the caller's own id.
 */
#include "core/actions.hpp"

#include <algorithm>

namespace zorvane::core {

namespace {

// An empty field means the action has no id in that source; familiar, for one, has a shortcut and
// nothing else.
constexpr ActionIds kActionIds[] = {
    {"toggleEnabled", "tray:toggle", "", "toggle"},
    {"familiar", "", "", "familiar"},
    {"resume", "tray:resume", "", ""},
    {"decks", "tray:decks", "", ""},
    {"settings", "tray:settings", "settings", ""},
    {"bookToggle", "tray:book-toggle", "", ""},
    {"bookToggleOrShow", "", "", "bookToggle"},
    {"bookBack", "tray:book-back", "", "bookBack"},
    {"bookForward", "tray:book-forward", "", "bookForward"},
    {"bookLeft", "tray:book-left", "", ""},
    {"bookStop", "tray:book-stop", "", ""},
    {"importBook", "tray:import-book", "", ""},
    {"restart", "tray:restart", "", ""},
    {"quit", "tray:quit", "quit", ""},
};

// The closing colon keeps these apart from the fixed ids: tray:decks does not start with
// tray:deck:, nor tray:book-toggle with tray:book:.
constexpr ParameterIds kParameterIds[] = {
    {"snooze", "tray:snooze:"},
    {"deck", "tray:deck:"},
    {"frequency", "tray:freq:"},
    {"book", "tray:book:"},
};

template <typename Entry, typename Match>
const Entry* find_in(std::span<const Entry> table, Match match) {
  const auto found = std::find_if(table.begin(), table.end(), match);
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

std::span<const ActionIds> action_ids() {
  return kActionIds;
}

std::span<const ParameterIds> parameter_ids() {
  return kParameterIds;
}

std::string_view tray_id_of(std::string_view name) {
  const auto* action = find_in(action_ids(), [&](const ActionIds& a) { return a.name == name; });
  return action ? action->tray_id : std::string_view();
}

std::string_view tray_prefix_of(std::string_view name) {
  const auto* action =
      find_in(parameter_ids(), [&](const ParameterIds& a) { return a.name == name; });
  return action ? action->tray_prefix : std::string_view();
}

std::string_view id_in(const ActionIds& action, ActionSource source) {
  switch (source) {
    case ActionSource::tray:
      return action.tray_id;
    case ActionSource::app_menu:
      return action.app_menu_id;
    case ActionSource::shortcut:
      return action.shortcut;
  }
  return {};
}

std::optional<FoundAction> find_action(ActionSource source, std::string_view id) {
  // An empty id must be refused first, since it would equal the empty fields: from the application
  // menu it would match toggleEnabled.
  if (id.empty()) return std::nullopt;
  if (const auto* action =
          find_in(action_ids(), [&](const ActionIds& a) { return id_in(a, source) == id; }))
    return FoundAction{action->name, std::nullopt};
  if (source != ActionSource::tray) return std::nullopt;
  // For tray:snooze:30 the 12-character prefix matches and the value is 30; a bare tray:snooze:
  // gives an empty value, not none. The value must not outlive the text behind id.
  if (const auto* action = find_in(
          parameter_ids(), [&](const ParameterIds& a) { return id.starts_with(a.tray_prefix); }))
    return FoundAction{action->name, id.substr(action->tray_prefix.size())};
  return std::nullopt;
}

}  // namespace zorvane::core
