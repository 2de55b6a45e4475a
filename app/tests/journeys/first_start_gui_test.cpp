// First start: the manager greets a new user; closed, it leaves the screen to the flying sample
// cards. The user rests the pointer in a card's way: the card holds under it and its detail card
// opens; a click on "已眼熟" marks it familiar.

#include "journey.hpp"
#include "vocab/progress.hpp"
#include "vocab/scheduler.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kCardTitle = "Zorvane 卡片";

int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FirstStart : public Journey {};

TEST_F(FirstStart, DISABLED_ACardHeldUnderThePointerOpensAndIsMarkedFamiliar) {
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

  // The left edge of one well in
  // from the screen's left, with the pointer put in its way a little further left.
  const ScreenRect screen = user.screen();
  std::optional<std::pair<int, int>> card;
  // The compositor paints the bare root grey: a card is what stands out from that.
  const auto lit = [](int r, int g, int b) {
    return std::abs(r - 0x80) + std::abs(g - 0x80) + std::abs(b - 0x80) > 90;
  };
  ASSERT_TRUE(user.wait_until(
      [&] {
        card = user.find_pixel({300, 0, screen.width - 400, screen.height}, lit);
        return card.has_value();
      },
      90s))
      << "no card flew";
  const ScreenRect band{300, card->second, screen.width - 400, 1};
  // The leftmost lit pixel of that row is the card's left edge.
  const auto edge = user.find_pixel(band, lit);
  ASSERT_TRUE(edge);
  user.move_to(edge->first - 120, edge->second + 8);
  step("in the way");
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
  std::vector<Json> familiar;
  const Json saved = data_file("progress.json").value("cards", Json::object());
  for (const auto& [id, entry] : saved.items())
    if (entry.is_array() && entry[progress::STATE] == progress::kFamiliar)
      familiar.push_back(entry);
  ASSERT_EQ(familiar.size(), 1u);
  EXPECT_EQ(familiar[0][progress::STAGE], 1);
  const double delay = zv_core::scheduler::revive_delay(1);
  const double due = familiar[0][progress::DUE].get<double>();
  EXPECT_GE(due, static_cast<double>(before) + delay);
  EXPECT_LE(due, static_cast<double>(after) + delay);
}

}  // namespace
}  // namespace zorvane::testing
