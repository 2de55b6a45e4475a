// First start: the manager greets a new user; closed, it leaves the screen to the flying sample
// cards. The user rests the pointer in a card's way: the card holds under it and its detail card
// opens; a click on "已眼熟" marks it familiar. Days later, past the card's due time, the program
// starts again and the card flies once more, back in the rotation as a returning card.

#include "journey.hpp"
#include "zv_core/vocab/progress.hpp"
#include "zv_core/vocab/scheduler.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kCardTitle = "Zorvane 卡片";

// The wall clock of the program started under it moved this far forward, as for a user coming
// back days later. Its monotonic clock stays, so the timers of GLib and the engine keep pace.
std::vector<std::string> clock_moved_forward(const std::string& offset) {
  return {"LD_PRELOAD=" ZV_FAKETIME_LIBRARY, "FAKETIME=" + offset, "DONT_FAKE_MONOTONIC=1"};
}

int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FirstStart : public Journey {};

TEST_F(FirstStart, ACardHeldUnderThePointerOpensIsMarkedFamiliarAndComesBackWhenDue) {
  XUser user;
  ASSERT_TRUE(user.connected());
  start();
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not greet";
  step("welcome");
  user.shown_window(kManagerTitle);
  user.close_found();
  ASSERT_TRUE(user.wait_hidden(kManagerTitle, 30s)) << "the manager did not close";
  user.move_to(5, 5);
  ASSERT_TRUE(user.wait_shown(kOverlayTitle, 60s)) << "no overlay";

  // A card well in from the screen's left edge. The pages learn of the pointer only when it
  // moves, so the user moves it onto the card, just inside its front: the card flies leftwards,
  // under the pointer, for the moment it takes to hold.
  const ScreenRect screen = user.screen();
  // The compositor paints the bare root grey: a card is what stands out from that.
  const auto lit = [](int r, int g, int b) {
    return std::abs(r - 0x80) + std::abs(g - 0x80) + std::abs(b - 0x80) > 90;
  };
  // The leftmost lit pixel of a row a little below a card's top is its front edge, when it is not
  // the area's own edge (the tail of a card leaving on the left).
  std::optional<std::pair<int, int>> edge;
  ASSERT_TRUE(user.wait_until(
      [&] {
        const ScreenRect area{300, 0, screen.width - 400, screen.height - 40};
        const auto top = user.find_pixel(area, lit);
        edge = top ? user.find_pixel({area.x, top->second + 20, area.width, 1}, lit) : top;
        return edge && edge->first > area.x;
      },
      90s))
      << "no card flew";
  user.move_to(edge->first + 30, edge->second);
  step("on a card");
  ASSERT_TRUE(user.wait_shown(kCardTitle, 30s)) << "no detail card opened";
  step("detail card");

  const ScreenRect detail = *user.shown_window(kCardTitle);
  // "已眼熟" is the one button in the page's green (lighter under the pointer).
  const auto green = [](int r, int g, int b) {
    const auto near = [&](int rr, int gg, int bb) {
      return std::abs(r - rr) < 12 && std::abs(g - gg) < 12 && std::abs(b - bb) < 12;
    };
    return near(0x34, 0xd3, 0x99) || near(0x5e, 0xe0, 0xb0);
  };
  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(user.wait_until(
      [&] { return (button = user.find_pixel(detail, green, detail.width / 2)).has_value(); }, 20s))
      << "no familiar button";
  const auto before = epoch_ms();
  user.click_at(button->first + 6, button->second + 6);
  step("marked");
  ASSERT_TRUE(
      wait_for_data([&] { return today_count(data_file("progress.json"), "familiar") == 1; }, 60s))
      << data_file("progress.json").value("daily", Json::object());
  const auto after = epoch_ms();

  // Familiar once: the card stays away for the first rung of the ladder, from the click on.
  namespace progress = zv_core::library;
  std::vector<std::pair<std::string, Json>> familiar;
  const Json saved = data_file("progress.json").value("cards", Json::object());
  for (const auto& [id, entry] : saved.items())
    if (entry.is_array() && entry[progress::STATE] == progress::kFamiliar)
      familiar.emplace_back(id, entry);
  ASSERT_EQ(familiar.size(), 1u);
  const auto& [id, marked] = familiar[0];
  EXPECT_EQ(marked[progress::STAGE], 1);
  const double delay = zv_core::scheduler::revive_delay(1);
  const double due = marked[progress::DUE].get<double>();
  EXPECT_GE(due, static_cast<double>(before) + delay);
  EXPECT_LE(due, static_cast<double>(after) + delay);
  stop();
  // Seen as often as it was when the program ended (a familiar card may still be peeked at).
  const Json kept = data_file("progress.json")["cards"].value(id, Json::array());
  ASSERT_EQ(kept.size(), 6u);
  ASSERT_EQ(kept[progress::STATE], progress::kFamiliar);
  const double seen = kept[progress::SEEN].get<double>();

  // Two days on, one past the first rung. The quickest pace lets the card come round sooner.
  Json settings = data_file("settings.json");
  settings["intervalSec"] = 1;
  zv_test::write_file(data() / "settings.json", settings.dump());
  start({"--hidden"}, clock_moved_forward("+2d"));
  user.move_to(5, 5);
  const auto entry = [&] { return data_file("progress.json")["cards"].value(id, Json::array()); };
  ASSERT_TRUE(wait_for_data(
      [&] {
        const Json now = entry();
        return now.size() == 6 && now[progress::SEEN].get<double>() > seen;
      },
      120s))
      << "the card did not come back: " << entry();
  step("came back");
  // Revived: learning again, in the pool afresh, with the one familiar mark remembered as its
  // stage and no due time until it is marked again.
  const Json back = entry();
  EXPECT_EQ(back[progress::STATE], progress::kLearning) << back;
  EXPECT_EQ(back[progress::STAGE], 1) << back;
  EXPECT_EQ(back[progress::DUE], 0) << back;
  EXPECT_GE(back[progress::POOL], 1) << back;
  EXPECT_EQ(today_count(data_file("progress.json"), "familiar"), 1);
}

}  // namespace
}  // namespace zorvane::testing
