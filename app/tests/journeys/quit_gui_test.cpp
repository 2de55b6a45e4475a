// Quit: the user switches the flying cards off and marks the card that just flew by as familiar
// with the default shortcuts, and at once presses Ctrl+C in the terminal that started the
// program, which reaches its whole process group (the web processes too). Started again, the
// program has kept every change.

#include "journey.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

size_t familiar_cards(const Json& progress) {
  size_t total = 0;
  if (progress.contains("cards") && progress["cards"].is_object())
    for (const auto& [id, entry] : progress["cards"].items())
      if (entry.is_array() && !entry.empty() && entry[0] == 2) ++total;
  return total;
}

class Quit : public Journey {};

TEST_F(Quit, CtrlCRightAfterAChangeKeepsEveryChange) {
  XUser user;
  ASSERT_TRUE(user.connected());
  zv_test::write_file(data() / "settings.json", R"({"intervalSec": 1})");
  start({"--hidden"});
  user.focus_another_program();
  user.move_to(600, 20);
  ASSERT_TRUE(user.wait_shown(kOverlayTitle, 60s)) << "no overlay";
  // The day's count of shown cards is saved a few seconds after a card appears.
  ASSERT_TRUE(
      wait_for_data([&] { return today_count(data_file("progress.json"), "shown") > 0; }, 120s))
      << "no card was shown";
  step("a card flew");
  user.press({XK_Control_L, XK_Alt_L, XK_f});
  user.press({XK_Control_L, XK_Alt_L, XK_d});
  // The overlays go once the switch is taken, and the mark was taken before it.
  ASSERT_TRUE(user.wait_hidden(kOverlayTitle, 30s)) << "the display did not switch off";
  stop(true);
  step("after ctrl-c");
  EXPECT_EQ(data_file("settings.json").value("enabled", true), false);
  const Json progress = data_file("progress.json");
  EXPECT_EQ(today_count(progress, "familiar"), 1) << progress;
  EXPECT_EQ(familiar_cards(progress), 1u) << progress;

  start({"--hidden"});
  stop();
  EXPECT_EQ(data_file("settings.json").value("enabled", true), false);
  EXPECT_EQ(familiar_cards(data_file("progress.json")), 1u);
}

}  // namespace
}  // namespace zorvane::testing
