// Shortcuts: the user records new combinations in the settings page with real key presses,
// then presses them while another program has the focus: the flying cards switch off and on,
// and the card that just flew by is marked familiar.

#include "journey.hpp"
#include "manager_pages.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

// Where the page puts the two recorders in a window of the manager's size, as the engine lays
// it out with the display's fonts.
std::vector<std::pair<int, int>> recorder_centres(int width, int height) {
  ManagerPage twin;
  EXPECT_TRUE(
      twin.open({{"decks", {{{"id", "d"}, {"size", 3}}}}, {"view", "settings"}}, width, height));
  EXPECT_TRUE(twin.wait_for("document.querySelectorAll('.recorder').length === 2"));
  const Json centres = twin.value(
      "Array.from(document.querySelectorAll('.recorder'), (e) => { const r = "
      "e.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + "
      "r.height / 2)]; })");
  std::vector<std::pair<int, int>> out;
  for (const Json& centre : centres)
    out.emplace_back(centre[0].get<int>(), centre[1].get<int>());
  return out;
}

class Shortcuts : public Journey {};

TEST_F(Shortcuts, DISABLED_RecordedCombinationsFireWhileAnotherProgramHasTheFocus) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  zv_test::write_file(data() / "settings.json", R"({"intervalSec": 2})");
  start({"--reopen-manager=settings"});
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open";
  const ScreenRect manager = *user.shown_window(kManagerTitle);
  const auto recorders = recorder_centres(manager.width, manager.height);
  // The twin, titled as the manager, is gone from the server before the manager is looked up.
  gdk_display_sync(gdk_display_get_default());
  ASSERT_EQ(recorders.size(), 2u);
  step("settings");

  const auto record = [&](std::pair<int, int> at, const std::vector<KeySym>& keys, const char* key,
                          const char* expected) {
    SCOPED_TRACE(key);
    user.shown_window(kManagerTitle);
    user.focus_found();
    user.click_at(manager.x + at.first, manager.y + at.second);
    step(std::string("recording ") + key);
    user.press(keys);
    EXPECT_TRUE(wait_for_data([&] {
      return data_file("settings.json").value(key, "") == expected;
    })) << data_file("settings.json");
    step(std::string("recorded ") + key);
  };
  record(recorders[0], {XK_Control_L, XK_Shift_L, XK_k}, "shortcutToggle", "Control+Shift+K");
  record(recorders[1], {XK_Super_L, XK_Alt_L, XK_j}, "shortcutFamiliar", "Command+Alt+J");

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
