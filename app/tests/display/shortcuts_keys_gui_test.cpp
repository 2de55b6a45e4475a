// The shortcuts on a real X server: a synthetic key press of the toggle combination switches
// the display, and a combination another client holds reports not ok.

#include <gtk/gtk.h>
#include <keybinder.h>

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
    keybinder_init();
    auto [tx, rx] = ipc::make_core_channel();
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    core_ = std::make_unique<CoreThread>(app_, tx, std::move(rx), folder_.path());
  }
  void TearDown() override {
    if (core_) {
      core_->call([](core::CoreState& state) { core::unregister_all_shortcuts(state); });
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

TEST_F(ShortcutKeys, PressingTheToggleCombinationSwitchesTheDisplay) {
  core_->call([](core::CoreState& state) {
    state.settings.enabled = true;
    core::sync_shortcuts(state);
  });
  EXPECT_TRUE(core_->call(
      [](core::CoreState& s) { return core::is_shortcut_ok(s.shortcuts.bindings, "toggle"); }));
  XKeyboard keyboard;
  ASSERT_TRUE(keyboard.connected());
  keyboard.press({XK_Control_L, XK_Alt_L, XK_d});
  EXPECT_TRUE(spin_until([&] { return !enabled(); }, 10s));
  keyboard.press({XK_Control_L, XK_Alt_L, XK_d});
  EXPECT_TRUE(spin_until([&] { return enabled(); }, 10s));

  // Released keys fire nothing.
  core_->call([](core::CoreState& state) { core::unregister_all_shortcuts(state); });
  keyboard.press({XK_Control_L, XK_Alt_L, XK_d});
  spin_for(300ms);
  EXPECT_TRUE(enabled());
}

TEST_F(ShortcutKeys, ACombinationHeldByAnotherClientIsNotOk) {
  XKeyboard holder;
  ASSERT_TRUE(holder.connected());
  holder.grab(XK_f, ControlMask | Mod1Mask);
  core_->call([](core::CoreState& state) { core::sync_shortcuts(state); });
  const auto flags = core_->call([](core::CoreState& s) {
    return std::make_pair(core::is_shortcut_ok(s.shortcuts.bindings, "toggle"),
                          core::is_shortcut_ok(s.shortcuts.bindings, "familiar"));
  });
  EXPECT_TRUE(flags.first);
  EXPECT_FALSE(flags.second);
  EXPECT_EQ(core_->call([](core::CoreState& s) { return s.shortcuts.registered.size(); }), 1u);
}

}  // namespace
}  // namespace zorvane::testing
