// Shortcuts: the user records new combinations in the settings page with real key presses,
// then presses them while another program has the focus: the flying cards switch off and on,
// and the card that just flew by is marked familiar.

#include "journey.hpp"
#include "manager_pages.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

// How many presses of Shift+Tab, from nothing focused in the page, bring the keyboard's focus to
// each recorder, as the engine orders the page's controls. The recorders sit below the fold, and
// what follows them in the page (a few switches and buttons) is the same whatever the library.
std::vector<int> recorder_steps_back(int width, int height) {
  ManagerPage twin;
  EXPECT_TRUE(
      twin.open({{"decks", {{{"id", "d"}, {"size", 3}}}}, {"view", "settings"}}, width, height));
  EXPECT_TRUE(twin.wait_for("document.querySelectorAll('.recorder').length === 2"));
  const Json steps = twin.value(
      "(() => { const all = Array.from(document.querySelectorAll('button, input, select, "
      "textarea, a[href], [tabindex]')).filter((e) => !e.disabled && e.tabIndex >= 0 && "
      "e.getClientRects().length > 0); return Array.from(document.querySelectorAll('.recorder'), "
      "(r) => all.length - all.indexOf(r)); })()");
  std::vector<int> out;
  for (const Json& step : steps)
    out.push_back(step.get<int>());
  return out;
}

class Shortcuts : public Journey {};

TEST_F(Shortcuts, RecordedCombinationsFireWhileAnotherProgramHasTheFocus) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  // Not a first start, which would greet the user in place of the settings.
  write_library(data(), {{"en-US", {{"window", "窗户"}, {"river", "河流"}, {"lamp", "灯"}}}});
  zv_test::write_file(data() / "settings.json", R"({"intervalSec": 2})");
  start({"--reopen-manager=settings"});
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open";
  const ScreenRect manager = *user.shown_window(kManagerTitle);
  const auto steps_back = recorder_steps_back(manager.width, manager.height);
  ASSERT_EQ(steps_back.size(), 2u);
  // The twin, titled as the manager, is gone from the server before the manager is looked up.
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(wait_manager_drawn(user, manager, 60s)) << "the manager's page did not draw";
  user.shown_window(kManagerTitle);
  user.focus_found();
  step("settings");

  // The keyboard's way to a recorder below the fold: Shift+Tab to it (the page scrolls it into
  // view), Space to start recording, then the new combination.
  const auto record = [&](int back, const std::vector<KeySym>& keys, const char* key,
                          const char* expected) {
    SCOPED_TRACE(key);
    for (int i = 0; i < back; ++i)
      user.press({XK_Shift_L, XK_Tab});
    user.press({XK_space});
    step(std::string("recording ") + key);
    user.press(keys);
    EXPECT_TRUE(wait_for_data([&] {
      return data_file("settings.json").value(key, "") == expected;
    })) << data_file("settings.json");
    step(std::string("recorded ") + key);
  };
  // The second recorder first: the first is then one step further back.
  record(steps_back[1], {XK_Super_L, XK_Alt_L, XK_j}, "shortcutFamiliar", "Command+Alt+J");
  record(steps_back[0] - steps_back[1], {XK_Control_L, XK_Shift_L, XK_k}, "shortcutToggle",
         "Control+Shift+K");

  user.focus_another_program();
  const auto enabled = [&] { return data_file("settings.json").value("enabled", true); };
  for (const bool expected : {false, true}) {
    user.press({XK_Control_L, XK_Shift_L, XK_k});
    EXPECT_TRUE(wait_for_data([&] { return enabled() == expected; }))
        << "the display did not switch " << (expected ? "on" : "off");
    step(expected ? "display on" : "display off");
  }

  // A card has flown by since the display came back once the day's count of shown cards grows.
  const int64_t shown = today_count(data_file("progress.json"), "shown");
  user.move_to(manager.x + manager.width + 20, 20);
  ASSERT_TRUE(
      wait_for_data([&] { return today_count(data_file("progress.json"), "shown") > shown; }, 120s))
      << "no card was shown";
  user.press({XK_Super_L, XK_Alt_L, XK_j});
  step("marked");
  EXPECT_TRUE(
      wait_for_data([&] { return today_count(data_file("progress.json"), "familiar") == 1; }, 60s))
      << data_file("progress.json").value("daily", Json::object());
}

}  // namespace
}  // namespace zorvane::testing
