// The table of named actions: each id known once in its list, every shortcut binding and every
// tray item reaching an action, and an id looked up only in its own list.

#include "display/actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "display/shortcut_state.hpp"
#include "display/tray.hpp"

namespace zorvane::testing {
namespace {

using core::ActionSource;
using zv_core::Json;

// Parameter actions are tried for the tray list alone, so a tray id under a prefix such as
// "tray:snooze:" counts as known there and is refused for the app menu and for shortcuts.
bool known_in(ActionSource source, std::string_view id) {
  if (core::find_action(source, id) != nullptr) return true;
  return source == ActionSource::tray && core::find_parameter_action(id) != nullptr;
}

TEST(ActionTable, NamesAndIdsAreUniqueInTheirLists) {
  // One set spans both tables, so a named action and a parameter action can't share a name. The id
  // sets below start afresh for each source: two lists may use the same id, one list may not.
  std::set<std::string_view> names;
  for (const core::NamedAction& action : core::named_actions())
    EXPECT_TRUE(names.insert(action.name).second) << action.name;
  for (const core::ParameterAction& action : core::parameter_actions())
    EXPECT_TRUE(names.insert(action.name).second) << action.name;
  for (const ActionSource source :
       {ActionSource::tray, ActionSource::app_menu, ActionSource::shortcut}) {
    std::set<std::string_view> ids;
    for (const core::NamedAction& action : core::named_actions()) {
      const std::string_view id = core::id_in(action, source);
      // An empty id means the action is absent from this list. Several actions may be absent, and
      // without the skip the second would fail as a duplicate.
      if (!id.empty()) {
        EXPECT_TRUE(ids.insert(id).second) << id;
      }
    }
  }
}

TEST(ActionTable, EveryShortcutBindingHasAnAction) {
  for (const core::ShortcutAction& binding : core::kShortcutTable)
    EXPECT_TRUE(known_in(ActionSource::shortcut, binding.action)) << binding.action;
}

TEST(ActionTable, EveryTrayItemHasAnAction) {
  core::TrayInputs in;
  in.run_state = Json{{"state", "running"}, {"until", 0}};
  in.decks = Json::array({Json{{"id", "d1"}, {"name", "n"}, {"enabled", true}}});
  in.reader = Json{{"state", "playing"}, {"bookId", "b1"}, {"left", Json{{"minutes", 3}}}};
  in.books = Json::array({Json{{"id", "b1"}, {"title", "t"}, {"progress", 0.5}}});
  size_t items = 0;
  // A std::function, because the lambda calls itself for child items and so needs a name to
  // capture. Items without an id are not looked up, but their children still are.
  std::function<void(const std::vector<core::TrayItem>&)> check =
      [&](const std::vector<core::TrayItem>& list) {
        for (const core::TrayItem& item : list) {
          if (!item.id.empty()) {
            ++items;
            EXPECT_TRUE(known_in(ActionSource::tray, item.id)) << item.id;
          }
          check(item.children);
        }
      };
  check(core::build_tray_items(in));
  // Guards against a menu so short that the loop above checks next to nothing.
  EXPECT_GT(items, core::named_actions().size());
}

TEST(ActionTable, TheSameActionByEachOfItsIds) {
  const core::NamedAction* quit = nullptr;
  for (const core::NamedAction& action : core::named_actions())
    if (action.name == "quit") quit = &action;
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->tray_id, "tray:quit");
  EXPECT_EQ(quit->app_menu_id, "quit");
  EXPECT_EQ(core::tray_id_of("toggleEnabled"), "tray:toggle");
  EXPECT_EQ(core::tray_prefix_of("snooze"), "tray:snooze:");
  EXPECT_EQ(core::tray_id_of("no-such-action"), "");
  // The toggle action exists, but its tray id must not leak into the other lists, with or without
  // the "tray:" prefix.
  EXPECT_FALSE(known_in(ActionSource::app_menu, "toggle"));
  EXPECT_FALSE(known_in(ActionSource::shortcut, "tray:toggle"));
}

}  // namespace
}  // namespace zorvane::testing
