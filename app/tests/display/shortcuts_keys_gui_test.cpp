// The shortcuts on a real X server: a synthetic key press of the toggle combination switches
// the display, and a combination another client holds reports not ok.

#include <gtk/gtk.h>

#include "core_fixture.hpp"
#include "display/shortcuts.hpp"
#include "gui_support.hpp"
#include "tray_core_thread.hpp"

// Last: it brings in Xlib, whose macros (None, True, Status...) clash with names in the headers
// above.
#include "x_keyboard.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

class ShortcutKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    auto [tx, rx] = ipc::make_core_channel();
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    core_ = std::make_unique<CoreThread>(app_, tx, std::move(rx), folder_.path());
  }
  void TearDown() override {
    if (core_) {
      core_->call([](core::CoreState& state) { display::unregister_all_shortcuts(state); });
      core_->stop();
    }
    core_.reset();
    app_.reset();
  }
  bool enabled() {
    return core_->call([](core::CoreState& s) { return s.settings.enabled; });
  }

  TempFolder folder_;
  std::shared_ptr<shell::App> app_;
  std::unique_ptr<CoreThread> core_;
};

struct PressCase {
  const char* setting;
  std::vector<KeySym> keys;
};

// Shift with a letter turns the key's symbol upper case, Super sits on a modifier bit of the
// keyboard map's choosing, and the locks add bits of their own to every press.
TEST_F(ShortcutKeys, EachCombinationSwitchesTheDisplayWithTheLocksOnOrOff) {
  const std::vector<PressCase> cases{
      {"Control+Alt+D", {XK_Control_L, XK_Alt_L, XK_d}},
      {"Control+Shift+K", {XK_Control_L, XK_Shift_L, XK_k}},
      {"Command+Alt+J", {XK_Super_L, XK_Alt_L, XK_j}},
      {"Shift+F5", {XK_Shift_L, XK_F5}},
      {"Alt+Shift+7", {XK_Alt_L, XK_Shift_L, XK_7}},
  };
  XKeyboard keyboard;
  ASSERT_TRUE(keyboard.connected());
  for (const PressCase& c : cases) {
    SCOPED_TRACE(c.setting);
    core_->call([&](core::CoreState& state) {
      state.settings.enabled = true;
      state.settings.shortcutToggle = c.setting;
      display::sync_shortcuts(state);
    });
    ASSERT_TRUE(core_->call([](core::CoreState& s) {
      return display::is_shortcut_ok(s.shortcuts.bindings, "toggle");
    }));
    for (const auto& [caps, num] :
         {std::pair(false, false), {true, false}, {false, true}, {true, true}}) {
      SCOPED_TRACE(std::string("caps ") + (caps ? "on" : "off") + ", num " + (num ? "on" : "off"));
      keyboard.set_locks(caps, num);
      const bool before = enabled();
      keyboard.press(c.keys);
      EXPECT_TRUE(spin_until([&] { return enabled() != before; }, 10s));
    }
    keyboard.set_locks(false, false);
  }

  // Released keys fire nothing.
  core_->call([](core::CoreState& state) { display::unregister_all_shortcuts(state); });
  const bool before = enabled();
  keyboard.press(cases.back().keys);
  spin_for(300ms);
  EXPECT_EQ(enabled(), before);
}

// A setting names a key by its place: another keyboard map that prints another letter on it
// leaves the shortcut on that key, and the key is shown with its new letter.
TEST_F(ShortcutKeys, AShortcutStaysOnItsKeyWhenTheMapPrintsAnotherLetterThere) {
  XKeyboard keyboard;
  ASSERT_TRUE(keyboard.connected());
  core_->call([](core::CoreState& state) {
    state.settings.shortcutToggle = "Control+Alt+K";
    display::sync_shortcuts(state);
    display::relabel_keys(state);
    display::watch_keyboard_layout(state);
  });
  ASSERT_TRUE(core_->call(
      [](core::CoreState& s) { return display::is_shortcut_ok(s.shortcuts.bindings, "toggle"); }));
  const auto label_of_k = [&] {
    return core_->call([](core::CoreState& s) { return s.shortcuts.key_labels.value("K", ""); });
  };
  EXPECT_EQ(label_of_k(), "K");

  const KeyCode k_code = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), XK_k);
  ASSERT_NE(k_code, 0);
  const std::vector<KeySym> k_row = keyboard.symbols_of(k_code);
  struct Restore {
    XKeyboard& keyboard;
    KeyCode code;
    std::vector<KeySym> row;
    ~Restore() { keyboard.set_symbols(code, row); }
  } restore{keyboard, k_code, k_row};
  keyboard.set_symbols(k_code, {XK_odiaeresis, XK_Odiaeresis});
  ASSERT_TRUE(spin_until([&] { return label_of_k() == "Ö"; }, 10s)) << label_of_k();

  const unsigned control_alt = ControlMask | Mod1Mask;
  EXPECT_TRUE(keyboard.grabbed_elsewhere(k_code, control_alt)) << "the key was let go";
  const bool before = enabled();
  keyboard.press_code({XK_Control_L, XK_Alt_L}, k_code);
  EXPECT_TRUE(spin_until([&] { return enabled() != before; }, 10s));
}

TEST_F(ShortcutKeys, ACombinationHeldByAnotherClientIsNotOk) {
  XKeyboard holder;
  ASSERT_TRUE(holder.connected());
  holder.grab(XK_f, ControlMask | Mod1Mask);
  core_->call([](core::CoreState& state) { display::sync_shortcuts(state); });
  const auto flags = core_->call([](core::CoreState& s) {
    return std::make_pair(display::is_shortcut_ok(s.shortcuts.bindings, "toggle"),
                          display::is_shortcut_ok(s.shortcuts.bindings, "familiar"));
  });
  EXPECT_TRUE(flags.first);
  EXPECT_FALSE(flags.second);
  EXPECT_EQ(core_->call([](core::CoreState& s) { return s.shortcuts.registered.size(); }), 1u);
}

}  // namespace
}  // namespace zorvane::testing
