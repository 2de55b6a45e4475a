// The table of named actions: each id known once in its list, every shortcut binding and every
// tray item reaching an action, and an id looked up only in its own list.

#include "core/actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/shortcut_state.hpp"
#include "display/tray.hpp"

namespace zorvane::testing {
namespace {

using zv_core::Json;

bool known_in(conductor::ActionSource source, std::string_view id) {
  if (conductor::find_action(source, id) != nullptr) return true;
  return source == conductor::ActionSource::tray && conductor::find_parameter_action(id) != nullptr;
}

TEST(ActionTable, NamesAndIdsAreUniqueInTheirLists) {
  std::set<std::string_view> names;
  for (const conductor::NamedAction& action : conductor::named_actions())
    EXPECT_TRUE(names.insert(action.name).second) << action.name;
  for (const conductor::ParameterAction& action : conductor::parameter_actions())
    EXPECT_TRUE(names.insert(action.name).second) << action.name;
  for (const conductor::ActionSource source :
       {conductor::ActionSource::tray, conductor::ActionSource::app_menu,
        conductor::ActionSource::shortcut}) {
    std::set<std::string_view> ids;
    for (const conductor::NamedAction& action : conductor::named_actions()) {
      const std::string_view id = conductor::id_in(action, source);
      if (!id.empty()) {
        EXPECT_TRUE(ids.insert(id).second) << id;
      }
    }
  }
}

TEST(ActionTable, EveryShortcutBindingHasAnAction) {
  for (const display::ShortcutAction& binding : display::kShortcutTable)
    EXPECT_TRUE(known_in(conductor::ActionSource::shortcut, binding.action)) << binding.action;
}

TEST(ActionTable, EveryTrayItemHasAnAction) {
  display::TrayInputs in;
  in.run_state = Json{{"state", "running"}, {"until", 0}};
  in.decks = Json::array({Json{{"id", "d1"}, {"name", "n"}, {"enabled", true}}});
  in.reader = Json{{"state", "playing"}, {"bookId", "b1"}, {"left", Json{{"minutes", 3}}}};
  in.books = Json::array({Json{{"id", "b1"}, {"title", "t"}, {"progress", 0.5}}});
  size_t items = 0;
  std::function<void(const std::vector<display::TrayItem>&)> check =
      [&](const std::vector<display::TrayItem>& list) {
        for (const display::TrayItem& item : list) {
          if (!item.id.empty()) {
            ++items;
            EXPECT_TRUE(known_in(conductor::ActionSource::tray, item.id)) << item.id;
          }
          check(item.children);
        }
      };
  check(display::build_tray_items(in));
  EXPECT_GT(items, conductor::named_actions().size());
}

TEST(ActionTable, TheSameActionByEachOfItsIds) {
  const conductor::NamedAction* quit = nullptr;
  for (const conductor::NamedAction& action : conductor::named_actions())
    if (action.name == "quit") quit = &action;
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->tray_id, "tray:quit");
  EXPECT_EQ(quit->app_menu_id, "quit");
  EXPECT_EQ(conductor::tray_id_of("toggleEnabled"), "tray:toggle");
  EXPECT_EQ(conductor::tray_prefix_of("snooze"), "tray:snooze:");
  EXPECT_EQ(conductor::tray_id_of("no-such-action"), "");
  EXPECT_FALSE(known_in(conductor::ActionSource::app_menu, "toggle"));
  EXPECT_FALSE(known_in(conductor::ActionSource::shortcut, "tray:toggle"));
}

}  // namespace
}  // namespace zorvane::testing
