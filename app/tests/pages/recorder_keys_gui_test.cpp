// The shortcut recorder under real key presses: the X server's keyboard, through GTK and the
// engine, into the page. WebKitGTK names the Super key's own press ("Super", "OSLeft") but flags
// none of the keys pressed with it as meta, so the recorder follows the key itself; Alt, which
// the keyboard map also calls Meta, stays Alt.

#include <cstdlib>

#include "manager_pages.hpp"

// Last: it brings in Xlib, whose macros (None, True, Status...) clash with names in the headers
// above.
#include "x_keyboard.hpp"

namespace zorvane::testing {
namespace {

class RecorderKeys : public ::testing::Test {
 protected:
  void SetUp() override { open_settings(Json::object()); }
  // The settings page, its snapshot's keyLabels as given, with the keyboard's focus.
  void open_settings(const Json& labels) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(keyboard_.connected());
    page_ = std::make_unique<ManagerPage>();
    ASSERT_TRUE(page_->open(
        {{"decks", {{{"id", "d"}, {"size", 3}}}}, {"view", "settings"}, {"keyLabels", labels}}));
    ASSERT_TRUE(page_->wait_for("document.querySelector('.recorder')"));
    gtk_window_present(GTK_WINDOW(page_->window()));
    gtk_widget_grab_focus(GTK_WIDGET(page_->view()));
    keyboard_.focus(page_->window());
    ASSERT_TRUE(page_->wait_for("document.hasFocus()"));
    // What the engine reports for each press, seen before the recorder swallows it.
    page_->value(
        "(window.pressed = [], document.addEventListener('keydown', (e) => pressed.push("
        "{key: e.key, code: e.code, meta: e.metaKey, alt: e.altKey}), true), true)");
  }
  void TearDown() override {
    if (page_) {
      EXPECT_EQ(page_->value("window.__fake.violations"), Json::array());
    }
    page_.reset();
  }

  // Starts recording on the first recorder, makes each press in turn and gives what was stored.
  Json record(std::initializer_list<std::vector<KeySym>> presses) {
    page_->value(
        "(pressed.length = 0, window.__fake.calls.length = 0, document.querySelector("
        "'.recorder').focus(), document.querySelector('.recorder').click(), true)");
    EXPECT_TRUE(page_->wait_for("document.querySelector('.recorder.recording')"));
    for (const std::vector<KeySym>& keys : presses)
      keyboard_.press(keys);
    EXPECT_TRUE(page_->wait_for("window.__fake.callsOf('updateSettings').length === 1"))
        << page_->value("pressed");
    return page_->value("window.__fake.callsOf('updateSettings')[0].args[0].shortcutToggle");
  }

  XKeyboard keyboard_;
  std::unique_ptr<ManagerPage> page_;
};

TEST_F(RecorderKeys, SuperRecordsAsCommand) {
  EXPECT_EQ(record({{XK_Super_L, XK_Shift_L, XK_d}}), "Command+Shift+D");
  EXPECT_EQ(page_->value("[pressed[0].key, pressed[0].code]"), Json({"Super", "OSLeft"}));
  EXPECT_EQ(page_->value("document.querySelector('.recorder').textContent"), "Super+Shift+D");
}

TEST_F(RecorderKeys, AltControlAndAReleasedSuperNeverRecordAsCommand) {
  EXPECT_EQ(record({{XK_Alt_L, XK_d}}), "Alt+D") << page_->value("pressed");
  EXPECT_EQ(record({{XK_Super_L}, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_k}}),
            "Control+Alt+Shift+K")
      << page_->value("pressed");
  EXPECT_EQ(page_->value("document.querySelector('.recorder').textContent"), "Ctrl+Alt+Shift+K");
}

// On a German layout the key labelled Z sits where a US keyboard has Y: the recorder stores that
// place and shows the label the core says the layout prints there.
class RecorderKeysOnAGermanLayout : public RecorderKeys {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    open_settings({{"Y", "Z"}, {"Z", "Y"}});
  }
  void TearDown() override {
    RecorderKeys::TearDown();
    std::system("setxkbmap us");
  }
};

TEST_F(RecorderKeysOnAGermanLayout, TheKeyLabelledZIsStoredByItsPlaceAndShownAsZ) {
  XKeyboard german;
  ASSERT_TRUE(german.connected());
  page_->value(
      "(window.__fake.calls.length = 0, document.querySelector('.recorder').focus(), "
      "document.querySelector('.recorder').click(), true)");
  ASSERT_TRUE(page_->wait_for("document.querySelector('.recorder.recording')"));
  german.press({XK_Control_L, XK_Alt_L, XK_z});
  ASSERT_TRUE(page_->wait_for("window.__fake.callsOf('updateSettings').length === 1"))
      << page_->value("pressed");
  EXPECT_EQ(page_->value("window.__fake.callsOf('updateSettings')[0].args[0].shortcutToggle"),
            "Control+Alt+Y");
  EXPECT_EQ(page_->value("[pressed.at(-1).key, pressed.at(-1).code]"), Json({"z", "KeyY"}));
  EXPECT_EQ(page_->value("document.querySelector('.recorder').textContent"), "Ctrl+Alt+Z");
}

}  // namespace
}  // namespace zorvane::testing
