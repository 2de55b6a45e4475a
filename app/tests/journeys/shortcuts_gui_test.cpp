// Shortcuts: the user records new combinations in the settings page with real key presses,
// then presses them while another program has the focus: the flying cards switch off and on,
// and the card that just flew by is marked familiar. On US, German and French layouts, the key
// the user presses is the key that fires, and the tray shows it by the layout's own label.

#include "journey.hpp"
#include "keyboard_layout.hpp"
#include "manager_pages.hpp"
#include "tray_host.hpp"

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

class Shortcuts : public Journey {
 protected:
  // Opens the settings page in the manager, drawn and with the keyboard's focus, and tells how
  // many presses of Shift+Tab bring the focus to each recorder.
  std::vector<int> open_settings(XUser& user) {
    // Not a first start, which would greet the user in place of the settings.
    write_library(data(), {{"en-US", {{"window", "窗户"}, {"river", "河流"}, {"lamp", "灯"}}}});
    zv_test::write_file(data() / "settings.json", R"({"intervalSec": 2})");
    start({"--reopen-manager=settings"});
    EXPECT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open";
    const ScreenRect manager = *user.shown_window(kManagerTitle);
    const auto steps_back = recorder_steps_back(manager.width, manager.height);
    EXPECT_EQ(steps_back.size(), 2u);
    // The twin, titled as the manager, is gone from the server before the manager is looked up.
    gdk_display_sync(gdk_display_get_default());
    EXPECT_TRUE(wait_manager_drawn(user, manager, 60s)) << "the manager's page did not draw";
    user.shown_window(kManagerTitle);
    user.focus_found();
    step("settings");
    return steps_back;
  }
  // Starts the recorder that has the focus, presses the keys and waits until the setting holds
  // the expected text.
  void record(const std::vector<KeySym>& keys, const char* key, const std::string& expected) {
    SCOPED_TRACE(key);
    XUser user;
    user.press({XK_space});
    step(std::string("recording ") + key);
    user.press(keys);
    EXPECT_TRUE(wait_for_data([&] {
      return data_file("settings.json").value(key, "") == expected;
    })) << data_file("settings.json");
    step(std::string("recorded ") + key);
  }
  bool enabled() { return data_file("settings.json").value("enabled", true); }
};

TEST_F(Shortcuts, RecordedCombinationsFireWhileAnotherProgramHasTheFocus) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  const auto steps_back = open_settings(user);
  ASSERT_EQ(steps_back.size(), 2u);
  const ScreenRect manager = *user.shown_window(kManagerTitle);

  // The keyboard's way to a recorder below the fold: Shift+Tab to it (the page scrolls it into
  // view), Space to start recording, then the new combination. The second recorder first: the
  // first is then one step further back.
  const auto back = [&](int steps) {
    for (int i = 0; i < steps; ++i)
      user.press({XK_Shift_L, XK_Tab});
  };
  back(steps_back[1]);
  record({XK_Super_L, XK_Alt_L, XK_j}, "shortcutFamiliar", "Command+Alt+J");
  back(steps_back[0] - steps_back[1]);
  record({XK_Control_L, XK_Shift_L, XK_k}, "shortcutToggle", "Control+Shift+K");

  user.focus_another_program();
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

// The user presses the key labelled Z with Ctrl+Alt on each layout: the settings keep the key's
// place (where a US keyboard has Z, Y on a German one, W on a French one), the tray shows the
// combination with the label the layout prints on that key, and pressing that key fires it; the
// key at Z's US place, which the layout labels otherwise, does not.
TEST_F(Shortcuts, OnEachLayoutTheKeyPressedIsTheKeyThatFires) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const KeyboardLayout layouts;
  XUser user;
  ASSERT_TRUE(user.connected());
  const auto steps_back = open_settings(user);
  ASSERT_EQ(steps_back.size(), 2u);
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  const auto tray_shows = [&](const std::string& shortcut) {
    std::string menu;
    const bool shown = host.menu_shows("显示弹幕 <" + shortcut + ">", menu);
    EXPECT_TRUE(shown) << shortcut << " is not in the tray's menu:\n" << menu;
  };
  for (int i = 0; i < steps_back[0]; ++i)
    user.press({XK_Shift_L, XK_Tab});

  struct LayoutCase {
    const char* layout;
    const char* stored;  // the place of the key labelled Z
    KeySym other;        // what the layout prints at Z's US place
    const char* before;  // the tray's label of the last key recorded, on this layout
  };
  const std::vector<LayoutCase> cases{
      {"us", "Control+Alt+Z", XK_z, "Control+Alt+d"},
      {"de", "Control+Alt+Y", XK_y, "Control+Alt+y"},
      {"fr", "Control+Alt+W", XK_w, "Control+Alt+y"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_TRUE(KeyboardLayout::set(c.layout));
    step(std::string("layout ") + c.layout);
    // The tray relabels the shortcut the user has (the default, then the last one recorded).
    tray_shows(c.before);
    // A connection of its own sees the new layout's keys.
    XUser hand;
    ASSERT_TRUE(hand.shown_window(kManagerTitle));
    hand.focus_found();
    record({XK_Control_L, XK_Alt_L, XK_z}, "shortcutToggle", c.stored);
    tray_shows("Control+Alt+z");

    hand.focus_another_program();
    const bool before = enabled();
    // The other key first: had it fired, the key labelled Z would switch the display back.
    if (c.other != XK_z) hand.press({XK_Control_L, XK_Alt_L, c.other});
    hand.press({XK_Control_L, XK_Alt_L, XK_z});
    EXPECT_TRUE(wait_for_data([&] { return enabled() != before; }))
        << "the key labelled Z did not switch the display";
    step(std::string("fired on ") + c.layout);
  }
}

}  // namespace
}  // namespace zorvane::testing
