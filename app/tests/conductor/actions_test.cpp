// The table of named actions: each id known once in its list, every shortcut binding and every
// tray item reaching an action, and an id looked up only in its own list.

#include "conductor/actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/shortcut_state.hpp"
#include "display/tray_model.hpp"
#include "tray_deck.hpp"

namespace zorvane::testing {
namespace {

using zv_core::Json;

// Asks one source's list at a time, so an id that exists only in another source's list comes back
// false.
bool known_in(core::ActionSource source, std::string_view id) {
  return core::find_action(source, id).has_value();
}

TEST(ActionTable, NamesAndIdsAreUniqueInTheirLists) {
  // One set serves both loops, so a plain action and a parameter action may not share a name
  // either.
  std::set<std::string_view> names;
  for (const core::ActionIds& action : core::action_ids())
    EXPECT_TRUE(names.insert(action.name).second) << action.name;
  for (const core::ParameterIds& action : core::parameter_ids())
    EXPECT_TRUE(names.insert(action.name).second) << action.name;
  for (const core::ActionSource source :
       {core::ActionSource::tray, core::ActionSource::app_menu, core::ActionSource::shortcut}) {
    // A fresh set for each source: two sources may use the same id, but one source may not give it
    // to two actions.
    std::set<std::string_view> ids;
    for (const core::ActionIds& action : core::action_ids()) {
      const std::string_view id = core::id_in(action, source);
      // An action that a source does not offer has an empty id there; counted, the second such
      // action would fail as a duplicate.
      if (!id.empty()) {
        EXPECT_TRUE(ids.insert(id).second) << id;
      }
    }
  }
}

TEST(ActionTable, EveryShortcutBindingHasAnAction) {
  for (const display::ShortcutAction& binding : display::kShortcutTable)
    EXPECT_TRUE(known_in(core::ActionSource::shortcut, binding.action)) << binding.action;
}

TEST(ActionTable, EveryTrayItemHasAnAction) {
  display::TrayInputs in;
  in.run.mode = engine::RunMode::running;
  in.decks.push_back(tray_deck("d1", "n", true, 0));
  in.reader.state = zv_core::reader::ReaderState::playing;
  in.reader.book_id = "b1";
  in.reader.left = zv_core::reader::ReadingStatus::Left{{}, "", 3};
  in.books.push_back({"b1", "t", 0.5, false});
  size_t items = 0;
  // A std::function, since the lambda has to call itself by name to walk the submenus. It captures
  // itself by reference, so it must be declared with its type first.
  std::function<void(const std::vector<display::TrayItem>&)> check =
      [&](const std::vector<display::TrayItem>& list) {
        for (const display::TrayItem& item : list) {
          // An item without an id is not looked up, but its children still are: the recursive call
          // stands outside this check.
          if (!item.id.empty()) {
            ++items;
            EXPECT_TRUE(known_in(core::ActionSource::tray, item.id)) << item.id;
          }
          check(item.children);
        }
      };
  check(display::build_tray_items(in));
  // Keeps the test from passing on an empty or nearly empty menu, where no lookup would have run.
  EXPECT_GT(items, core::action_ids().size());
}

// The floor names the actions, the conductor gives each its body: the two lists must agree.
TEST(ActionTable, EveryNamedActionHasOneBodyAndEveryBodyAName) {
  // Multisets rather than sets: a name with two bodies counts 2 against 1 and fails, where a set
  // would hide the second.
  std::multiset<std::string_view> named;
  std::multiset<std::string_view> bodies;
  for (const core::ActionIds& action : core::action_ids())
    named.insert(action.name);
  for (const conductor::ActionBody& body : conductor::action_bodies())
    bodies.insert(body.name);
  EXPECT_EQ(named, bodies);
  // Compared apart from the plain actions, so a name whose body sits in the wrong table fails both
  // comparisons.
  std::multiset<std::string_view> named_parameters;
  std::multiset<std::string_view> parameter_bodies;
  for (const core::ParameterIds& action : core::parameter_ids())
    named_parameters.insert(action.name);
  for (const conductor::ParameterActionBody& body : conductor::parameter_action_bodies())
    parameter_bodies.insert(body.name);
  EXPECT_EQ(named_parameters, parameter_bodies);
}

TEST(ActionTable, TheSameActionByEachOfItsIds) {
  const core::ActionIds* quit = nullptr;
  for (const core::ActionIds& action : core::action_ids())
    if (action.name == "quit") quit = &action;
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->tray_id, "tray:quit");
  EXPECT_EQ(quit->app_menu_id, "quit");
  EXPECT_EQ(core::tray_id_of("toggleEnabled"), "tray:toggle");
  EXPECT_EQ(core::tray_prefix_of("snooze"), "tray:snooze:");
  // An unknown name gives an empty id rather than an error.
  EXPECT_EQ(core::tray_id_of("no-such-action"), "");
  EXPECT_FALSE(known_in(core::ActionSource::app_menu, "toggle"));
  EXPECT_FALSE(known_in(core::ActionSource::shortcut, "tray:toggle"));
}

}  // namespace
}  // namespace zorvane::testing
