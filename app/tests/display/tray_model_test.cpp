// The tray menu as items over a table of states, its label helpers, and what each menu id does.

#include "display/tray_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "conductor/quit.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "scoped_env.hpp"
#include "tray_deck.hpp"
#include "zv_core/vocab/library_ops.hpp"

namespace zorvane::testing {
namespace {

using display::TrayInputs;
using zv_core::Json;

// The display running, two decks, no books, no reader, default shortcuts.
TrayInputs running_inputs() {
  // The table's cases start from this state and change only what they are about, so the shared
  // text blocks below must agree with these values. Of the two numbers in today, only the 7
  // reaches the expected menu text.
  TrayInputs in;
  in.run = {engine::RunMode::running, 0};
  in.today = {7, 1};
  in.decks = {tray_deck("d1", "英语", true, 120), tray_deck("d2", "常识", false, 3)};
  in.enabled = true;
  in.interval_sec = 6;
  in.shortcut_toggle = "Control+Alt+D";
  in.shortcut_book_toggle = "Control+Alt+R";
  in.shortcut_book_back = "Control+Alt+,";
  in.shortcut_book_forward = "Control+Alt+.";
  return in;
}

// Closes the menu in every expected text of the table, whatever the state. It brings its own
// leading separator, so a case must not end with one before adding it.
constexpr const char* kTail =
    "---\n"
    "normal tray:decks 词库管理…\n"
    "normal tray:settings 设置…\n"
    "---\n"
    "normal tray:restart 重新启动\n"
    "normal tray:quit 退出 Zorvane\n";

// Matches interval_sec = 6 from running_inputs, which puts the check on the third entry. A case
// with another interval has to spell the submenu out itself.
constexpr const char* kFrequencySix =
    "submenu 出现频率\n"
    "  check [ ] tray:freq:180 偶尔（约 180 秒一条）\n"
    "  check [ ] tray:freq:15 稀疏（约 15 秒一条）\n"
    "  check [x] tray:freq:6 适中（约 6 秒一条）\n"
    "  check [ ] tray:freq:3 密集（约 3 秒一条）\n";

// The form shown while the display is on. When it is off the same four entries remain under a
// disabled heading, and during a snooze a single resume item takes the submenu's place.
constexpr const char* kSnoozeEnabled =
    "submenu 暂停一会儿\n"
    "  normal tray:snooze:15 15 分钟\n"
    "  normal tray:snooze:30 30 分钟\n"
    "  normal tray:snooze:60 1 小时\n"
    "  normal tray:snooze:120 2 小时\n";

// Mirrors the two decks of running_inputs in their order: the check comes from the enabled flag
// and the number in brackets is the entry count.
constexpr const char* kDecks =
    "submenu 词库\n"
    "  check [x] tray:deck:d1 英语（120）\n"
    "  check [ ] tray:deck:d2 常识（3）\n";

// Clock texts are made in local time, so the zone is fixed to UTC here. In another zone the
// expected 14:05 and 23:59 would come out as other hours.
class TrayGolden : public ::testing::Test {
 protected:
  zv_test::ScopedEnv utc_{"TZ", "UTC"};
};

// Each case builds the items, turns the whole tree into text and compares it in one piece, so
// order, nesting, checks, ids and shortcuts are all covered. The loop uses EXPECT, so a failing
// case prints its name and the rest still run.
TEST_F(TrayGolden, ItemsOverATableOfStates) {
  struct Case {
    const char* name;
    TrayInputs in;
    std::string expected;
  };
  std::vector<Case> cases;

  cases.push_back({"running", running_inputs(),
                   std::string("label 弹幕正在飘\n"
                               "label 今天已飘过 7 次\n"
                               "---\n"
                               "check [x] tray:toggle 显示弹幕 <Control+Alt+D>\n") +
                       kSnoozeEnabled + "---\n" + kDecks + kFrequencySix +
                       "submenu 读书（Beta）\n"
                       "  normal tray:import-book 导入 EPUB 电子书…\n" +
                       kTail});

  // What befell the user's data comes first, each notice a line of its own, after a failing save.
  TrayInputs told = running_inputs();
  // The expected text reads the same constant, so rewording the warning in core needs no change
  // here.
  told.save_warning = std::string(core::kSavesFailingText);
  told.notices = {"⚠ library.json 读不了", "⚠ 收件箱里的 big.json 超过 50000 条"};
  cases.push_back({"saves failing and two notices", told,
                   std::string("label ") + std::string(core::kSavesFailingText) +
                       "\n"
                       "label ⚠ library.json 读不了\n"
                       "label ⚠ 收件箱里的 big.json 超过 50000 条\n"
                       "label 弹幕正在飘\n"
                       "label 今天已飘过 7 次\n"
                       "---\n"
                       "check [x] tray:toggle 显示弹幕 <Control+Alt+D>\n" +
                       kSnoozeEnabled + "---\n" + kDecks + kFrequencySix +
                       "submenu 读书（Beta）\n"
                       "  normal tray:import-book 导入 EPUB 电子书…\n" +
                       kTail});

  // Several fallbacks meet in this case: an unchecked toggle, a disabled snooze submenu that still
  // lists its children, and a placeholder label where the decks would be.
  TrayInputs off = running_inputs();
  off.run = {engine::RunMode::off, 0};
  off.enabled = false;
  off.decks.clear();
  // 5 equals none of the offered 180, 15, 6 and 3, so no entry is checked; the nearest one, 6, is
  // not picked instead.
  off.interval_sec = 5;
  // A shortcut with an unknown key name drops out of the text, while the toggle item itself stays.
  off.shortcut_toggle = "Control+Alt+Nope";
  cases.push_back({"off, no decks, interval 5, bad shortcut", off,
                   std::string("label 弹幕已关闭\n"
                               "label 今天已飘过 7 次\n"
                               "---\n"
                               "check [ ] tray:toggle 显示弹幕\n"
                               "submenu 暂停一会儿 (disabled)\n"
                               "  normal tray:snooze:15 15 分钟\n"
                               "  normal tray:snooze:30 30 分钟\n"
                               "  normal tray:snooze:60 1 小时\n"
                               "  normal tray:snooze:120 2 小时\n"
                               "---\n"
                               "submenu 词库\n"
                               "  label 还没有词库\n"
                               "submenu 出现频率\n"
                               "  check [ ] tray:freq:180 偶尔（约 180 秒一条）\n"
                               "  check [ ] tray:freq:15 稀疏（约 15 秒一条）\n"
                               "  check [ ] tray:freq:6 适中（约 6 秒一条）\n"
                               "  check [ ] tray:freq:3 密集（约 3 秒一条）\n"
                               "submenu 读书（Beta）\n"
                               "  normal tray:import-book 导入 EPUB 电子书…\n") +
                       kTail});

  // enabled stays true during a snooze, so the toggle keeps its check; only the status label and
  // the snooze entry change.
  TrayInputs snoozed = running_inputs();
  // 2023-11-14 14:05:00 UTC.
  snoozed.run = {engine::RunMode::snoozed, 1'699'970'700'000};
  snoozed.today = {};
  cases.push_back({"snoozed until 14:05, nothing shown today", snoozed,
                   std::string("label 已暂停，14:05 恢复\n"
                               "label 今天已飘过 0 次\n"
                               "---\n"
                               "check [x] tray:toggle 显示弹幕 <Control+Alt+D>\n"
                               "normal tray:resume 立即恢复\n"
                               "---\n") +
                       kDecks + kFrequencySix +
                       "submenu 读书（Beta）\n"
                       "  normal tray:import-book 导入 EPUB 电子书…\n" +
                       kTail});

  TrayInputs reading = running_inputs();
  // Thirty characters, longer than both title limits: the status label keeps 16 of them and the
  // shelf entry 24, each followed by the ellipsis.
  const std::string long_title = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  reading.reader.state = zv_core::reader::ReaderState::playing;
  reading.reader.book_id = "b1";
  reading.reader.title = long_title;
  reading.reader.chapter = "第一章 很长很长很长很长很长很长很长很长的章节名";
  reading.reader.progress = 0.375;
  // The 4 becomes the "about 4 minutes ago" in the book-left item. The paused case sets no such
  // place, and there the item is missing altogether.
  reading.reader.left = zv_core::reader::ReadingStatus::Left{{}, "序", 4};
  // This id equals reader.book_id, which is what puts the check on the shelf entry.
  reading.books.push_back({"b1", long_title, 0.375, false});
  // The finished flag replaces the percentage, so the entry does not read 100%.
  reading.books.push_back({"b2", "读完的书", 1, true});
  reading.books.push_back({"3", "数字编号", 0.004, false});
  // Adds twelve books to the three above, fifteen in all, to go past what the menu lists.
  for (int i = 4; i <= 15; ++i)
    reading.books.push_back({"b" + std::to_string(i), "书" + std::to_string(i), 0, false});
  std::string books;
  books += "  check [x] tray:book:b1 一二三四五六七八九十一二三四五六七八九十一二三四… · 38%\n";
  books += "  check [ ] tray:book:b2 读完的书 · 读完了\n";
  books += "  check [ ] tray:book:3 数字编号 · 0%\n";
  // Stops at 12 although the shelf goes to 15: the three entries above and these nine make the
  // twelve books the menu shows, taken from the front.
  for (int i = 4; i <= 12; ++i)
    books += "  check [ ] tray:book:b" + std::to_string(i) + " 书" + std::to_string(i) + " · 0%\n";
  // With a book open, the two status labels tell of the title and the reading position, and
  // today's count is not shown.
  cases.push_back({"a book playing, fifteen on the shelf", reading,
                   std::string("label 正在读《一二三四五六七八九十一二三四五六…》\n"
                               "label 读到 38% · 第一章 很长很长很长很长很长很长很长…\n"
                               "---\n"
                               "check [x] tray:toggle 显示弹幕 <Control+Alt+D>\n") +
                       kSnoozeEnabled + "---\n" + kDecks + kFrequencySix +
                       "submenu 读书（Beta）\n"
                       "  normal tray:book-toggle 暂停 <Control+Alt+R>\n"
                       "  normal tray:book-back 后退一句 <Control+Alt+,>\n"
                       "  normal tray:book-forward 前进一句 <Control+Alt+.>\n"
                       "  normal tray:book-left 回到离开前读到的地方（约 4 分钟前）\n"
                       "  normal tray:book-stop 把书收起来，接着飘词库弹幕\n"
                       "  ---\n" +
                       books +
                       "  ---\n"
                       "  normal tray:import-book 导入 EPUB 电子书…\n" +
                       kTail});

  TrayInputs paused = running_inputs();
  paused.reader.state = zv_core::reader::ReaderState::paused;
  paused.reader.book_id = "3";
  paused.reader.title = "短";
  // The status label takes its progress from the reader and falls to 0% here, while the shelf
  // entry uses the book's own 0.5 and still says 50%.
  paused.reader.progress = std::nan("");
  paused.books.push_back({"3", "短", 0.5, false});
  paused.books.push_back({"gone", "没了正文的书", 0.1, false, true});
  // Both finished and unreadable: the unreadable wording wins over the finished one.
  paused.books.push_back({"gone2", "读完又没了正文的书", 1, true, true});
  // An empty shortcut leaves the item without a shortcut text; the back and forward items keep
  // theirs.
  paused.shortcut_book_toggle = "";
  cases.push_back({"a book paused, progress not a number, no chapter title; two unreadable", paused,
                   std::string("label 书停着《短》\n"
                               "label 读到 0% · \n"
                               "---\n"
                               "check [x] tray:toggle 显示弹幕 <Control+Alt+D>\n") +
                       kSnoozeEnabled + "---\n" + kDecks + kFrequencySix +
                       "submenu 读书（Beta）\n"
                       "  normal tray:book-toggle 继续读\n"
                       "  normal tray:book-back 后退一句 <Control+Alt+,>\n"
                       "  normal tray:book-forward 前进一句 <Control+Alt+.>\n"
                       "  normal tray:book-stop 把书收起来，接着飘词库弹幕\n"
                       "  ---\n"
                       "  check [x] tray:book:3 短 · 50%\n"
                       "  check [ ] tray:book:gone 没了正文的书 · 读不出来了\n"
                       "  check [ ] tray:book:gone2 读完又没了正文的书 · 读不出来了\n"
                       "  ---\n"
                       "  normal tray:import-book 导入 EPUB 电子书…\n" +
                       kTail});

  for (const Case& c : cases)
    EXPECT_EQ(display::describe_tray_items(display::build_tray_items(c.in)), c.expected) << c.name;
}

TEST(TrayLabels, PercentAndCut) {
  // Halves round up, so 0.005 gives 1% while 0.004 gives 0%. A small negative value must print
  // without a minus sign, and values that are not finite count as 0%.
  const std::vector<std::pair<double, std::string>> percents{
      {0.375, "38%"},
      {0.004, "0%"},
      {1, "100%"},
      {-0.004, "0%"},
      {0.005, "1%"},
      {std::nan(""), "0%"},
      {std::numeric_limits<double>::infinity(), "0%"}};
  for (const auto& [value, expected] : percents)
    EXPECT_EQ(display::percent_text(value), expected) << value;

  // A text exactly as long as the limit stays whole. The ellipsis is not counted in the limit, so
  // cutting "abcd" to 3 gives three letters plus the mark.
  EXPECT_EQ(display::cut_label("abc", 3), "abc");
  EXPECT_EQ(display::cut_label("abcd", 3), "abc…");
  // Scalar values, not UTF-16 units: an astral character counts once.
  EXPECT_EQ(display::cut_label("𠮷𠮷𠮷", 3), "𠮷𠮷𠮷");
  EXPECT_EQ(display::cut_label("𠮷𠮷𠮷𠮷", 2), "𠮷𠮷…");
}

TEST_F(TrayGolden, LocalClockText) {
  // The second entry lies 59.999 seconds into the minute and must not round up to 14:06. For -1,
  // rounding down gives second -1, which is 23:59:59 of the day before; rounding toward zero would
  // give 00:00. The two extremes yield an empty text instead of a time.
  const std::vector<std::pair<int64_t, std::string>> clocks{
      {1'699'970'700'000, "14:05"},
      {1'699'970'759'999, "14:05"},
      // Before the epoch the second is rounded down, not toward zero.
      {-1, "23:59"},
      {std::numeric_limits<int64_t>::max(), ""},
      {std::numeric_limits<int64_t>::min(), ""}};
  for (const auto& [ms, expected] : clocks)
    EXPECT_EQ(display::local_clock_text(ms), expected) << ms;
}

class MenuActions : public CoreFixture {
 protected:
  // Handlers are checked by the timers they leave armed, so a tray refresh shows up here as a
  // pending timer.
  bool armed(timers::Kind kind) {
    return timers::is_armed(state->timers, timers::TimerKind::plain(kind));
  }
  // Whole minutes left, with the division cutting off any rest. The result is exact only while the
  // clock stands still between the action and this reading: one millisecond later, 15 minutes
  // would read as 14.
  int64_t snooze_minutes() { return (state->cycle.snooze_until_ms - clock->epoch_ms()) / 60'000; }
};

TEST_F(MenuActions, ToggleFlipsTheSettingAndRefreshesTheTray) {
  // Set by hand so that the expected false does not hang on the default setting.
  state->settings.enabled = true;
  display::handle_menu_action(*state, "tray:toggle");
  EXPECT_FALSE(state->settings.enabled);
  // The changed setting must also be marked for saving, not only altered in memory.
  EXPECT_TRUE(state->settings_store.dirty);
  EXPECT_TRUE(armed(timers::Kind::TrayRefresh));
}

TEST_F(MenuActions, SnoozeAndFrequencyFallBackOnMalformedNumbers) {
  state->settings.enabled = true;
  // Text that is no number, is empty or overflows 64 bits falls back to 30 minutes. A number that
  // does parse is kept but raised to at least 1, hence -5 gives 1, and a leading plus sign is
  // accepted.
  const std::vector<std::pair<std::string, int64_t>> snoozes{
      {"tray:snooze:15", 15},
      {"tray:snooze:abc", 30},
      {"tray:snooze:-5", 1},
      {"tray:snooze:+60", 60},
      {"tray:snooze:99999999999999999999", 30},
      {"tray:snooze:", 30}};
  for (const auto& [id, minutes] : snoozes) {
    display::handle_menu_action(*state, id);
    EXPECT_EQ(snooze_minutes(), minutes) << id;
  }
  // Zero is the value for no snooze, so resuming clears the end time outright and does not move it
  // to the present.
  display::handle_menu_action(*state, "tray:resume");
  EXPECT_EQ(state->cycle.snooze_until_ms, 0);

  // Not finite: null goes to the sanitiser, which decides what null gives. A real too small
  // for a double reads as 0, which the sanitiser raises to its least value.
  Json null_patch = Json::object();
  // JSON has no infinity or NaN, so such an interval arrives as null. The expected value is asked
  // of the sanitiser itself, and this test follows if its answer for null changes.
  null_patch["intervalSec"] = nullptr;
  const double from_null = zv_core::defaults::sanitize_settings(null_patch).intervalSec;
  // Unreadable text falls back to 15 seconds, including "+-3", where only one sign may lead. 2.5
  // is kept as it is, so the action is not bound to the four choices the menu offers.
  const std::vector<std::pair<std::string, double>> frequencies{
      {"tray:freq:3", 3},           {"tray:freq:abc", 15},  {"tray:freq:180", 180},
      {"tray:freq:inf", from_null}, {"tray:freq:2.5", 2.5}, {"tray:freq:+nan", from_null},
      {"tray:freq:1e-400", 1},      {"tray:freq:+-3", 15}};
  for (const auto& [id, seconds] : frequencies) {
    display::handle_menu_action(*state, id);
    EXPECT_EQ(state->settings.intervalSec, seconds) << id;
  }
}

TEST_F(MenuActions, DeckToggleOnlyForAKnownDeck) {
  zv_core::library::add_sample_decks(state->library);
  // An ASSERT, because front() on an empty list is undefined.
  ASSERT_FALSE(state->library.decks.empty());
  const std::string id = state->library.decks.front().id;
  const bool before = state->library.decks.front().enabled;
  display::handle_menu_action(*state, "tray:deck:" + id);
  EXPECT_NE(state->library.decks.front().enabled, before);
  // The first deck must keep its flipped value; an unknown id that fell through to it would flip
  // it back to before.
  display::handle_menu_action(*state, "tray:deck:no-such-deck");
  EXPECT_NE(state->library.decks.front().enabled, before);
}

TEST_F(MenuActions, ManagerViewsAndWhichIdsRefreshTheTray) {
  // The bare id opens the manager view but leaves the tray alone, since it lacks the "tray:"
  // prefix.
  display::handle_menu_action(*state, "settings");
  EXPECT_EQ(state->pending_manager_view, std::optional<std::string>("settings"));
  EXPECT_FALSE(armed(timers::Kind::TrayRefresh));
  display::handle_menu_action(*state, "tray:decks");
  EXPECT_EQ(state->pending_manager_view, std::optional<std::string>("decks"));
  EXPECT_TRUE(armed(timers::Kind::TrayRefresh));
  // Cancelled so that the next check sees only what its own action arms. Without this the timer
  // left by "tray:decks" would satisfy it.
  timers::cancel_timer(state->timers, timers::TimerKind::plain(timers::Kind::TrayRefresh));
  // The prefix alone decides on the refresh: an id that matches no item still arms the timer.
  display::handle_menu_action(*state, "tray:no-such-item");
  EXPECT_TRUE(armed(timers::Kind::TrayRefresh));
  timers::cancel_timer(state->timers, timers::TimerKind::plain(timers::Kind::TrayRefresh));
  display::handle_menu_action(*state, "something-else");
  EXPECT_FALSE(armed(timers::Kind::TrayRefresh));
}

TEST_F(MenuActions, QuitItemsQuit) {
  // The action only starts the shutdown and returns: it raises the flag and arms the watchdog, and
  // both can be checked afterwards.
  display::handle_menu_action(*state, "tray:quit");
  EXPECT_TRUE(state->quitting);
  EXPECT_TRUE(armed(timers::Kind::QuitWatchdog));
}

TEST_F(MenuActions, TheStateBuildsAMenuWithItsDecks) {
  zv_core::library::add_sample_decks(state->library);
  // This overload gathers the inputs from the live state, where the table above supplies them by
  // hand.
  const auto items = display::build_tray_items(*state);
  ASSERT_GE(items.size(), 7u);
  // Index 6 follows from the layout: two status labels, a separator, the toggle, the snooze entry
  // and another separator come before the decks. A save warning or notice would push it further
  // down.
  const display::TrayItem& decks = items[6];
  EXPECT_EQ(decks.text, "词库");
  // The sizes must agree before front() is read on the children.
  ASSERT_EQ(decks.children.size(), state->library.decks.size());
  EXPECT_EQ(decks.children.front().id, "tray:deck:" + state->library.decks.front().id);
}

}  // namespace
}  // namespace zorvane::testing
