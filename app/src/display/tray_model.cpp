/*
 * Turns the program's state into the tray menu and carries clicks back. gather_tray_inputs copies
 * what the menu needs into one snapshot, and build_tray_items lays it out as plain items without
 * touching the state again. create_tray and refresh_tray hand that list to the desktop's show_tray
 * hook together with the running flag, which is kept in state.tray; refreshing does nothing until
 * the tray has an icon. A clicked id goes through handle_menu_action to the conductor, and ids
 * starting with "tray:" also schedule a fresh menu.
 */
#include "display/tray_model.hpp"

#include <cmath>
#include <ctime>

#include "books/reading.hpp"
#include "core/actions.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "display/shortcuts.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::display {

using core::CoreState;

namespace {

using Kind = TrayItem::Kind;

// The three text caps count characters and leave out the ellipsis: a 17-character title is shown
// as its first 16 characters plus "…".
constexpr size_t kTitleCap = 16;
constexpr size_t kChapterCap = 18;
constexpr size_t kBookTitleCap = 24;
// Limits both the books listed in book_items and the books gather_tray_inputs tests for
// readability. Both must use the same number, or a listed book could go untested.
constexpr size_t kBookListCap = 12;

struct Choice {
  const char* text;
  double value;
};
// Values are minutes and end up as whole numbers in the item ids.
constexpr Choice kSnoozeChoices[] = {
    {"15 分钟", 15}, {"30 分钟", 30}, {"1 小时", 60}, {"2 小时", 120}};
// Values are seconds between cards. The tick needs an exact match with the setting, so an interval
// of 10 leaves all four choices unticked.
constexpr Choice kFrequencyChoices[] = {{"偶尔（约 180 秒一条）", 180},
                                        {"稀疏（约 15 秒一条）", 15},
                                        {"适中（约 6 秒一条）", 6},
                                        {"密集（约 3 秒一条）", 3}};

TrayItem label(std::string text) {
  TrayItem item;
  item.kind = Kind::label;
  item.text = std::move(text);
  item.enabled = false;
  return item;
}

TrayItem separator() {
  TrayItem item;
  item.kind = Kind::separator;
  return item;
}

// Item ids come from the table of actions, so the menu and the dispatch cannot drift apart.
std::string item_id(std::string_view action) {
  return std::string(core::tray_id_of(action));
}

// For items that exist once per value, such as a deck or a book: the action's prefix followed by
// the value.
std::string item_id(std::string_view action, std::string_view value) {
  return std::string(core::tray_prefix_of(action)) + std::string(value);
}

// A setting that is empty or does not normalize gives no accelerator, so the menu shows no key for
// it. The result keeps the spelling of the setting; normalizing serves only as the test.
std::optional<std::string> accelerator_of(const std::string& setting) {
  if (setting.empty() || !desktop::normalize_accelerator(setting)) return std::nullopt;
  return setting;
}

TrayItem normal(std::string id, std::string text, const std::string& accelerator = {}) {
  TrayItem item;
  item.kind = Kind::normal;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = accelerator_of(accelerator);
  return item;
}

TrayItem check(std::string id, std::string text, bool checked,
               const std::string& accelerator = {}) {
  TrayItem item = normal(std::move(id), std::move(text), accelerator);
  item.kind = Kind::check;
  item.checked = checked;
  return item;
}

TrayItem submenu(std::string text, bool enabled, std::vector<TrayItem> children) {
  TrayItem item;
  item.kind = Kind::submenu;
  item.text = std::move(text);
  item.enabled = enabled;
  item.children = std::move(children);
  return item;
}

using zv_core::reader::ReaderState;

// The run mode decides first and the reader only refines the running case. While snoozed or off,
// an open book is therefore not named here, though second_line still gives its progress. With a
// book open, every state other than playing reads as stopped.
std::string first_line(const TrayInputs& in) {
  const ReaderState reading = in.reader.state;
  if (in.run.mode == engine::RunMode::running && reading == ReaderState::off) return "弹幕正在飘";
  if (in.run.mode == engine::RunMode::running) {
    return std::string(reading == ReaderState::playing ? "正在读" : "书停着") + "《" +
           cut_label(in.reader.title, kTitleCap) + "》";
  }
  if (in.run.mode == engine::RunMode::snoozed)
    return "已暂停，" + local_clock_text(in.run.until_ms) + " 恢复";
  return "弹幕已关闭";
}

std::string second_line(const TrayInputs& in) {
  if (in.reader.state != ReaderState::off) {
    return "读到 " + percent_text(in.reader.progress) + " · " +
           cut_label(in.reader.chapter, kChapterCap);
  }
  return "今天已飘过 " + std::to_string(in.today.shown) + " 次";
}

std::vector<TrayItem> deck_items(const TrayInputs& in) {
  std::vector<TrayItem> items;
  for (const zv_core::library::DeckSummary& deck : in.decks) {
    items.push_back(check(item_id("deck", deck.id),
                          deck.name + "（" + std::to_string(deck.total) + "）", deck.enabled));
  }
  if (items.empty()) items.push_back(label("还没有词库"));
  return items;
}

std::vector<TrayItem> frequency_items(const TrayInputs& in) {
  std::vector<TrayItem> items;
  for (const Choice& choice : kFrequencyChoices) {
    // The choice's number is the last part of the id, so changing a value in the table also
    // changes the id that the dispatch receives.
    items.push_back(check(item_id("frequency", zv_core::js::number_text(choice.value)), choice.text,
                          in.interval_sec == choice.value));
  }
  return items;
}

// Reading controls come first and only while a book is open, then the shelf, then the import item,
// which is present even with an empty shelf.
std::vector<TrayItem> book_items(const TrayInputs& in) {
  std::vector<TrayItem> items;
  const ReaderState reading = in.reader.state;
  if (reading != ReaderState::off) {
    items.push_back(normal(item_id("bookToggle"),
                           reading == ReaderState::playing ? "暂停" : "继续读",
                           in.shortcut_book_toggle));
    items.push_back(normal(item_id("bookBack"), "后退一句", in.shortcut_book_back));
    items.push_back(normal(item_id("bookForward"), "前进一句", in.shortcut_book_forward));
    // Offered only when the reader holds a place that was left.
    if (in.reader.left) {
      items.push_back(normal(
          item_id("bookLeft"),
          "回到离开前读到的地方（约 " + std::to_string(in.reader.left->minutes) + " 分钟前）"));
    }
    items.push_back(normal(item_id("bookStop"), "把书收起来，接着飘词库弹幕"));
    items.push_back(separator());
  }
  size_t listed = 0;
  for (const TrayBook& book : in.books) {
    if (listed == kBookListCap) break;
    // Unreadable wins over finished, and finished over the percentage.
    const std::string state = book.unreadable ? "读不出来了"
                              : book.finished ? "读完了"
                                              : percent_text(book.progress);
    items.push_back(check(item_id("book", book.id),
                          cut_label(book.title, kBookTitleCap) + " · " + state,
                          in.reader.book_id == book.id));
    ++listed;
  }
  // The controls above already end in a separator, so with no books listed a second one here would
  // leave two in a row.
  if (listed > 0) items.push_back(separator());
  items.push_back(normal(item_id("importBook"), "导入 EPUB 电子书…"));
  return items;
}

// Writes each item before its children, two spaces deeper per level. A separator skips the
// suffixes and the recursion through its continue.
void describe(const std::vector<TrayItem>& items, int depth, std::string& out) {
  for (const TrayItem& item : items) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    switch (item.kind) {
      case Kind::separator:
        out += "---\n";
        continue;
      case Kind::label:
        out += "label " + item.text;
        break;
      case Kind::normal:
        out += "normal " + item.id + " " + item.text;
        break;
      case Kind::check:
        out += std::string("check ") + (item.checked ? "[x] " : "[ ] ") + item.id + " " + item.text;
        break;
      case Kind::submenu:
        out += "submenu " + item.text;
        break;
    }
    // Labels are built disabled, so marking them would add the same words to each one.
    if (!item.enabled && item.kind != Kind::label) out += " (disabled)";
    if (item.accelerator) out += " <" + *item.accelerator + ">";
    out += "\n";
    describe(item.children, depth + 1, out);
  }
}

}  // namespace

std::string cut_label(std::string_view text, size_t n) {
  if (zv_core::text::char_count(text) <= n) return std::string(text);
  return std::string(zv_core::text::cut_chars(text, n)) + "…";
}

// Adding 0.5 before the floor rounds halves up: 0.125 gives 12.5, then 13, so "13%". The result is
// not clamped, so 1.2 gives "120%".
std::string percent_text(double fraction) {
  if (!std::isfinite(fraction)) return "0%";
  return zv_core::js::number_text(std::floor(fraction * 100 + 0.5)) + "%";
}

// Division truncates towards zero, hence the correction for negative remainders: -1 ms belongs to
// second -1, not 0. The hour and minute follow the machine's time zone.
std::string local_clock_text(int64_t epoch_ms) {
  // Whole seconds rounded down, before the epoch too.
  const int64_t seconds = epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0);
  // Bounds the value before it is converted to time_t and a calendar date.
  if (seconds < -1'000'000'000'000'000 || seconds > 1'000'000'000'000'000) return "";
  const auto whole = static_cast<time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&whole, &local)) return "";
  char text[8];
  // "HH:MM" and its terminator take 6 of the 8 bytes; strftime answers 0 when the text does not
  // fit, which becomes an empty string.
  return std::strftime(text, sizeof text, "%H:%M", &local) ? text : "";
}

TrayInputs gather_tray_inputs(const CoreState& state) {
  TrayInputs in;
  in.run = engine::run_state(state);
  in.today = zv_core::library::today_counts(state.library);
  in.decks = zv_core::library::deck_summaries(state.library);
  in.reader = books::reading_status(state);
  // The size is read before the push, so it is the index of the book being added. Only the first
  // 12 are tested for readability; later ones keep false, which does not show because book_items
  // stops at the same cap.
  for (const zv_core::bookshelf::Book& book : zv_core::bookshelf::books_by_recent(state.bookshelf))
    in.books.push_back({book.id, book.title, book.progress, book.finished,
                        in.books.size() < kBookListCap && books::book_unreadable(state, book.id)});
  const zv_core::defaults::Settings& settings = state.settings;
  in.enabled = settings.enabled;
  in.save_warning = state.save_warning;
  in.notices = state.notices;
  in.interval_sec = settings.intervalSec;
  in.shortcut_toggle = settings.shortcutToggle;
  in.shortcut_book_toggle = settings.shortcutBookToggle;
  in.shortcut_book_back = settings.shortcutBookBack;
  in.shortcut_book_forward = settings.shortcutBookForward;
  return in;
}

// Warnings and notices go above the status lines. The order of the pushes is the order of the
// menu.
std::vector<TrayItem> build_tray_items(const TrayInputs& in) {
  std::vector<TrayItem> menu;
  if (!in.save_warning.empty()) menu.push_back(label(in.save_warning));
  for (const std::string& notice : in.notices)
    menu.push_back(label(notice));
  menu.push_back(label(first_line(in)));
  menu.push_back(label(second_line(in)));
  menu.push_back(separator());
  menu.push_back(check(item_id("toggleEnabled"), "显示弹幕", in.enabled, in.shortcut_toggle));
  // A snoozed run offers only resuming; otherwise the snooze submenu appears, greyed out while
  // cards are disabled.
  if (in.run.mode == engine::RunMode::snoozed) {
    menu.push_back(normal(item_id("resume"), "立即恢复"));
  } else {
    std::vector<TrayItem> choices;
    // The cast to int makes the id end in "15" rather than the "15.000000" that std::to_string
    // gives for a double.
    for (const Choice& choice : kSnoozeChoices)
      choices.push_back(
          normal(item_id("snooze", std::to_string(static_cast<int>(choice.value))), choice.text));
    menu.push_back(submenu("暂停一会儿", in.enabled, std::move(choices)));
  }
  menu.push_back(separator());
  menu.push_back(submenu("词库", true, deck_items(in)));
  menu.push_back(submenu("出现频率", true, frequency_items(in)));
  menu.push_back(submenu("读书（Beta）", true, book_items(in)));
  menu.push_back(separator());
  menu.push_back(normal(item_id("decks"), "词库管理…"));
  menu.push_back(normal(item_id("settings"), "设置…"));
  menu.push_back(separator());
  menu.push_back(normal(item_id("restart"), "重新启动"));
  menu.push_back(normal(item_id("quit"), "退出 Zorvane"));
  return menu;
}

std::vector<TrayItem> build_tray_items(const CoreState& state) {
  return build_tray_items(gather_tray_inputs(state));
}

std::string describe_tray_items(const std::vector<TrayItem>& items) {
  std::string out;
  describe(items, 0, out);
  return out;
}

void create_tray(CoreState& state) {
  const auto& show = state.desktop.show_tray;
  if (!show) return;
  const bool running = engine::is_running(state);
  // On failure the stored running flag is left as it was, since no image was put up for it.
  if (const zv_core::Result<void> shown = show(state.tray, build_tray_items(state), running);
      !shown) {
    zv_core::log::line("[tray] " + shown.error().message);
    return;
  }
  state.tray.running = running;
}

void refresh_tray(CoreState& state) {
  const auto& show = state.desktop.show_tray;
  if (!state.tray.icon || !show) return;
  const bool running = engine::is_running(state);
  // The old flag is still in state.tray during this call, so the hook can compare it with the new
  // one. Storing it earlier would hide the change.
  const zv_core::Result<void> shown = show(state.tray, build_tray_items(state), running);
  // The image follows the flag even when the new menu then fails.
  state.tray.running = running;
  if (!shown) zv_core::log::line("[tray] " + shown.error().message);
}

void create_app_menu(CoreState& state) {
  if (state.desktop.install_app_keys) state.desktop.install_app_keys();
}

// The application menu gets the first try, and an id it handles ends here without a tray refresh.
// Other ids are dropped unless they start with "tray:". The second call's answer is ignored, so an
// unknown tray id still brings the menu back in line with the state.
void handle_menu_action(CoreState& state, const std::string& id) {
  if (state.conductor.run_action_by_id(state, core::ActionSource::app_menu, id)) return;
  if (!id.starts_with("tray:")) return;
  state.conductor.run_action_by_id(state, core::ActionSource::tray, id);
  schedule_tray_refresh(state);
}

}  // namespace zorvane::display
