// Tray: the panel's tray host opens the manager from the tray menu; the user imports a CSV file
// and a workbook through the import dialog, choosing each file in the file chooser by pasting its
// path, closes the manager, opens it again from the tray and drags a third file from a file
// manager's window onto it. The new decks are listed in the tray's menu, and once the user
// switches the flying cards on there, their cards fly; all the while the icon stays the one the
// panel first took. A restart from the tray keeps writing the log where the first program did.

#include <sys/prctl.h>

#include "desktop_hand.hpp"
#include "epub_writer.hpp"
#include "journey.hpp"
#include "manager_pages.hpp"
#include "process_tree.hpp"
#include "tray_host.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

struct ImportSpots {
  std::pair<int, int> side_button;
  std::pair<int, int> drop_zone;
  std::pair<int, int> go;
};

// Where the import button, the dialog's drop zone and its "导入" button are in a manager
// window of this size, as the engine lays out the page with the display's fonts.
ImportSpots import_spots(int width, int height) {
  ManagerPage twin;
  EXPECT_TRUE(twin.open({{"decks", {{{"id", "d"}, {"size", 3}}}}}, width, height));
  twin.value("(document.querySelector('.side-foot .side-item').click(), true)");
  EXPECT_TRUE(twin.wait_for("document.querySelector('.import-go')"));
  const auto at = twin.centres_of(
      "['.side-foot .side-item', '.import-drop', '.import-go'].map((s) => "
      "document.querySelector(s))");
  EXPECT_EQ(at.size(), 3u);
  return {at[0], at[1], at[2]};
}

bool has_deck(const Json& library, const std::string& name, size_t cards) {
  for (const Json& deck : library.value("decks", Json::array()))
    if (deck.value("name", "") == name && deck.contains("cards") && deck["cards"].size() == cards)
      return true;
  return false;
}

// The ids of the cards of the library's deck with this name.
std::vector<std::string> deck_card_ids(const Json& library, const std::string& name) {
  std::vector<std::string> out;
  for (const Json& deck : library.value("decks", Json::array()))
    if (deck.value("name", "") == name)
      for (const Json& card : deck.value("cards", Json::array()))
        out.push_back(card.value("id", ""));
  return out;
}

// Whether one of the cards has been seen on the screen.
bool any_seen(const Json& progress, const std::vector<std::string>& ids) {
  const Json cards = progress.value("cards", Json::object());
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
    const Json entry = cards.value(id, Json::array());
    return entry.size() == 6 && entry[1].get<double>() > 0;
  });
}

// Drags the file from the source's window to the point, as a user does: press on the file, move
// past the drag threshold, carry it over the target until the target says it takes it, let go.
void drag_file(XUser& user, FileDragSource& source, std::pair<int, int> to) {
  // Shown once the test's main loop has turned.
  ASSERT_TRUE(spin_until([&] { return user.shown_window(FileDragSource::kTitle).has_value(); }));
  const ScreenRect from = *user.shown_window(FileDragSource::kTitle);
  const int x = from.x + from.width / 2;
  const int y = from.y + from.height / 2;
  user.move_to(x, y);
  user.button(true);
  user.move_to(x - 30, y - 10);
  ASSERT_TRUE(spin_until([&] { return source.began(); }, 10s)) << "the drag did not begin";
  // Each move is one XDND position message; the target answers each before the next is sent.
  user.move_to((x + to.first) / 2, (y + to.second) / 2);
  user.move_to(to.first, to.second);
  int looks = 0;
  const bool accepted = spin_until(
      [&] {
        if (source.accepted()) return true;
        // A pixel to and fro now and then, as a hand does: the target may turn down the first
        // position, before the page has heard of the drag, and answers again only on a move.
        if (++looks % 20 == 0) user.move_to(to.first + looks / 20 % 2, to.second);
        return false;
      },
      20s);
  user.button(false);
  ASSERT_TRUE(accepted) << "the manager did not take the file";
  ASSERT_TRUE(spin_until([&] { return source.delivered(); }, 20s))
      << "the file was not handed over";
}

// The spots of a manager window of this size, as the engine lays out the page with the
// display's fonts: the primary button of a book's page ("开始读"), and that of the empty shelf
// the page once showed in its place ("导入 EPUB 电子书…").
struct BookPageSpots {
  std::pair<int, int> read;
  std::pair<int, int> shelf_import;
};

BookPageSpots book_page_spots(int width, int height) {
  const auto primary_of = [&](const Json& config) {
    ManagerPage twin;
    EXPECT_TRUE(twin.open(config, width, height));
    EXPECT_TRUE(twin.wait_for("document.querySelector('.page .btn.primary')"));
    const auto at = twin.centres_of("[document.querySelector('.page .btn.primary')]");
    EXPECT_EQ(at.size(), 1u);
    return at.empty() ? std::pair<int, int>{} : at[0];
  };
  const Json deck = {{"id", "d"}, {"size", 2}};
  const Json book = {{"id", "b"},
                     {"title", "The Sea"},
                     {"chapters", {{{"title", "Shore"}, {"paras", 2}, {"chars", 100}}}}};
  return {primary_of({{"decks", {deck}}, {"books", {book}}, {"view", "book:b"}}),
          primary_of({{"decks", {deck}}, {"view", "book"}})};
}

class Tray : public Journey {
 protected:
  // The whole walk: the files chosen in the import dialog, then, when asked, one dragged.
  void import_files_and_see_their_cards_fly(bool drag_one);
};

// Choosing the files in the dialog.
TEST_F(Tray, TheTrayOpensTheManagerFilesAreImportedAndTheirCardsFly) {
  import_files_and_see_their_cards_fly(false);
}

TEST_F(Tray, AFileDraggedOntoTheManagerIsImportedToo) {
  import_files_and_see_their_cards_fly(true);
}

// The tray's book import: the manager shows the book's own page, not the shelf the page drew
// before the book reached it.
TEST_F(Tray, ABookImportedFromTheTrayOpensOnItsPage) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  // A deck with no cards: the display switch is on (the drawn manager shows it in the accent
  // colour) and no card flies over the windows.
  write_library(data(), {{"en-US", {}}});
  const fs::path files = fs::path("/tmp") / ("zv-tray-book-" + std::to_string(getpid()));
  fs::create_directories(files);
  zv_test::write_file(files / "sea.epub",
                      zv_test::epub_of({"The Sea", "en", {{"Shore", {"Waves came in slowly"}}}}));

  start({"--hidden"});
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  std::string menu;
  ASSERT_TRUE(host.menu_shows("导入 EPUB 电子书…", menu)) << menu;
  // The manager is open already: the import's navigation reaches the page before the state
  // that holds the book.
  ASSERT_TRUE(host.click("词库管理…"));
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open";
  ASSERT_TRUE(wait_manager_drawn(user, *user.shown_window(kManagerTitle), 60s));
  step("manager");
  ASSERT_TRUE(host.click("导入 EPUB 电子书…"));
  const std::string chooser = "导入 EPUB 电子书";
  ASSERT_TRUE(user.wait_shown(chooser, 30s)) << "no file chooser";
  ASSERT_TRUE(
      paste_path_into_chooser(user, *user.shown_window(chooser), (files / "sea.epub").string()))
      << "the chooser did not take the path";
  step("chooser");
  user.press({XK_Return});
  ASSERT_TRUE(user.wait_hidden(chooser, 30s)) << "the chooser stayed";
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager went";
  const ScreenRect manager = *user.shown_window(kManagerTitle);
  const BookPageSpots spots = book_page_spots(manager.width, manager.height);
  gdk_display_sync(gdk_display_get_default());
  const auto accent = [](int r, int g, int b) {
    return std::abs(r - 0x04) + std::abs(g - 0x78) + std::abs(b - 0x57) < 30;
  };
  const auto around = [&](std::pair<int, int> at) {
    return ScreenRect{manager.x + at.first - 10, manager.y + at.second - 4, 20, 8};
  };
  const bool book_page = user.wait_until(
      [&] {
        user.shown_window(kManagerTitle);
        return user.find_pixel(around(spots.read), accent).has_value();
      },
      60s);
  step("book page");
  EXPECT_TRUE(book_page) << "the manager does not show the imported book's page";
  EXPECT_FALSE(user.find_pixel(around(spots.shelf_import), accent)) << "the empty shelf shows";
  fs::remove_all(files);
}

// Where the note that a chapter cannot be read is drawn in a manager window of this size, as the
// engine lays out the book page with the display's fonts.
std::pair<int, int> unreadable_note_spot(int width, int height) {
  ManagerPage twin;
  const Json book = {{"id", "b"},
                     {"title", "Gone"},
                     {"unreadable", true},
                     {"chapters", {{{"title", "One"}, {"paras", 12}, {"chars", 400}}}}};
  // The program's own lookup page is there, as it always is: no note says it is not.
  const Json lookup = {{"ok", true},
                       {"source", "ai"},
                       {"origin", "zorvane://localhost"},
                       {"path", "/renderer/lookup/index.html"}};
  EXPECT_TRUE(twin.open(
      {{"decks", Json::array()}, {"books", {book}}, {"view", "book:b"}, {"lookup", lookup}}, width,
      height));
  EXPECT_TRUE(
      twin.wait_for("document.querySelector('.lookup-box iframe') &&"
                    " document.querySelector('.lookup-box').hidden &&"
                    " document.querySelector('.para-list .missing')?.textContent"
                    ".includes('读不出来')"));
  const auto at = twin.centres_of("[document.querySelector('.para-list .missing')]");
  EXPECT_EQ(at.size(), 1u);
  return at.empty() ? std::pair<int, int>{} : at[0];
}

Json shelved_book(const char* id, const char* title, double progress, double read_at) {
  return {{"id", id},
          {"title", title},
          {"chars", 400},
          {"addedAt", 1},
          {"readAt", read_at},
          {"progress", progress},
          {"pos", {{"ch", 0}, {"para", 3}, {"seg", 0}}},
          {"chapters", {{{"title", "一"}, {"paras", 12}, {"chars", 400}}}}};
}

// Two books whose text cannot be read: one's chapters file is gone, the other's is cut short.
// The tray lists the first as such from the start; choosing the second opens its page in the
// manager, which says where the text would be that it cannot be read and what to do, and the tray
// lists it as such from then on. Neither file nor record is touched.
TEST_F(Tray, ABookWhoseTextCannotBeReadSaysSoWhenChosenInTheTray) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  write_library(data(), {{"en-US", {}}});
  const Json shelf = {
      {"version", 1},
      {"books",
       {shelved_book("gone1", "雪国", 0.1, 2000), shelved_book("cut1", "山音", 0.3, 1000)}}};
  zv_test::write_file(data() / "books.json", shelf.dump());
  const std::string cut = R"({"version": 1, "chapters": [{"title": "一", "paras": ["风从山那边)";
  fs::create_directories(data() / "books");
  zv_test::write_file(data() / "books" / "cut1.json", cut);

  start({"--hidden"});
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  std::string menu;
  ASSERT_TRUE(host.menu_shows("山音 · 30%", menu)) << menu;
  EXPECT_NE(menu.find("雪国 · 读不出来了"), menu.npos) << menu;
  EXPECT_EQ(menu.find("雪国 · 10%"), menu.npos) << menu;

  ASSERT_TRUE(host.click("山音 · 30%"));
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "choosing the book showed nothing";
  EXPECT_TRUE(host.menu_shows("山音 · 读不出来了", menu)) << menu;
  const ScreenRect manager = *user.shown_window(kManagerTitle);
  const std::pair<int, int> note = unreadable_note_spot(manager.width, manager.height);
  gdk_display_sync(gdk_display_get_default());
  const auto muted = [](int r, int g, int b) {
    return std::abs(r - 0x6b) + std::abs(g - 0x72) + std::abs(b - 0x80) < 40;
  };
  // The note may take two lines, its centre between them.
  const ScreenRect note_area{manager.x + note.first - 120, manager.y + note.second - 20, 240, 40};
  EXPECT_TRUE(user.wait_until(
      [&] {
        user.shown_window(kManagerTitle);
        return user.find_pixel(note_area, muted).has_value();
      },
      60s))
      << "the book's page does not say that its text cannot be read: no such pixel in "
      << note_area.x << "," << note_area.y << " " << note_area.width << "x" << note_area.height
      << " of the window at " << manager.x << "," << manager.y << " " << manager.width << "x"
      << manager.height;
  step("unreadable note");

  // The gone one, chosen from the tray with the manager open, shows its page the same way.
  ASSERT_TRUE(host.click("雪国 · 读不出来了"));
  EXPECT_TRUE(wait_for_output("读不出《雪国》的正文")) << output();
  EXPECT_TRUE(user.wait_until(
      [&] {
        user.shown_window(kManagerTitle);
        return user.find_pixel(note_area, muted).has_value();
      },
      60s));
  EXPECT_EQ(zv_test::read_file(data() / "books" / "cut1.json"), cut);
  EXPECT_EQ(data_file("books.json").value("books", Json::array()).size(), 2u);
}

// A progress file that cannot be read is set aside at start, and the tray's menu says so, naming
// the file it was kept as.
TEST_F(Tray, ADataFileSetAsideAtStartIsToldInTheTray) {
  write_library(data(), {{"en-US", {{"window", "窗户"}}}});
  zv_test::write_file(data() / "settings.json", R"({"enabled": false})");
  zv_test::write_file(data() / "progress.json", R"({"version":2,"cards":{"c1":[2,)");
  start({"--hidden"});
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  std::string kept;
  for (const auto& entry : fs::directory_iterator(data()))
    if (entry.path().filename().string().starts_with("progress.json.corrupt-"))
      kept = entry.path().filename().string();
  ASSERT_FALSE(kept.empty()) << "progress.json was not set aside";
  EXPECT_EQ(zv_test::read_file(data() / kept), R"({"version":2,"cards":{"c1":[2,)");
  std::string menu;
  EXPECT_TRUE(host.menu_shows(kept, menu)) << menu;
  EXPECT_NE(menu.find("⚠ progress.json 读不了"), menu.npos) << menu;
}

void Tray::import_files_and_see_their_cards_fly(bool drag_one) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  XUser user;
  ASSERT_TRUE(user.connected());
  // A small library of the user's own, and the flying cards off while the user works in the
  // manager: cards passing under the pointer would stop and open in front of the dialogs.
  write_library(data(), {{"en-US", {{"window", "窗户"}, {"river", "河流"}}}});
  zv_test::write_file(data() / "settings.json", R"({"intervalSec": 1, "enabled": false})");
  // Files in a folder of their own, which a user might have downloaded.
  const fs::path files = fs::path("/tmp") / ("zv-journey-" + std::to_string(getpid()));
  fs::create_directories(files);
  zv_test::write_file(files / "fruit.csv", "苹果,apple\n香蕉,banana\n樱桃,cherry\n");
  fs::copy_file(fs::path(ZV_SOURCE_DIR) / "tests/fixtures/import/openpyxl.xlsx",
                files / "sheet.xlsx", fs::copy_options::overwrite_existing);
  zv_test::write_file(files / "tools.csv", "锤子,hammer\n钉子,nail\n");

  start({"--hidden"});
  // The panel comes up once the program has: with a panel already there, the indicator library
  // may race its own bus connection and print a GLib critical (the program then builds the icon
  // again), which would fail the journey for the library's sake.
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  std::string menu;
  ASSERT_TRUE(host.menu_shows("词库管理…", menu)) << menu;
  ASSERT_TRUE(host.click("词库管理…"));
  ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open";
  ScreenRect manager = *user.shown_window(kManagerTitle);
  const ImportSpots spots = import_spots(manager.width, manager.height);
  // The twin, titled as the manager, is gone from the server before the manager is looked up.
  gdk_display_sync(gdk_display_get_default());
  step("manager");

  const auto click_in_manager = [&](std::pair<int, int> at) {
    user.shown_window(kManagerTitle);
    user.focus_found();
    user.click_at(manager.x + at.first, manager.y + at.second);
  };
  // The dialog's "导入" button takes a click once the file is read and its cards are
  // recognised: it then shows in the accent colour. The last import's toasts pass over it for a
  // few seconds; a user waits for them too.
  const auto import_when_ready = [&] {
    const ScreenRect go{manager.x + spots.go.first - 10, manager.y + spots.go.second - 5, 20, 10};
    const ScreenRect button{manager.x + spots.go.first - 45, manager.y + spots.go.second - 20, 90,
                            40};
    const auto accent = [](int r, int g, int b) {
      return std::abs(r - 0x04) + std::abs(g - 0x78) + std::abs(b - 0x57) < 30;
    };
    const auto toast = [](int r, int g, int b) { return r < 60 && g < 60 && b < 60; };
    ASSERT_TRUE(user.wait_until(
        [&] { return user.find_pixel(go, accent).has_value() && !user.find_pixel(button, toast); },
        30s))
        << "the file's cards were not recognised";
    step("recognised");
    click_in_manager(spots.go);
  };
  const auto wait_for_deck = [&](const std::string& name, size_t cards) {
    EXPECT_TRUE(wait_for_data([&] { return has_deck(data_file("library.json"), name, cards); }))
        << "the deck " << name << " is not in the library";
    step(name + " imported");
  };
  const auto import_file = [&](const fs::path& file) {
    SCOPED_TRACE(file.filename().string());
    click_in_manager(spots.side_button);
    step("import dialog");
    click_in_manager(spots.drop_zone);
    std::optional<ScreenRect> chooser;
    ASSERT_TRUE(user.wait_until(
        [&] { return (chooser = user.shown_dialog_of(kManagerTitle)).has_value(); }, 30s))
        << "no file chooser";
    ASSERT_TRUE(paste_path_into_chooser(user, *chooser, file.string()))
        << "the chooser did not take the path";
    step("chooser");
    user.press({XK_Return});
    ASSERT_TRUE(user.wait_until([&] { return !user.shown_dialog_of(kManagerTitle); }, 30s))
        << "the chooser stayed";
    step("chosen");
    import_when_ready();
  };

  import_file(files / "fruit.csv");
  wait_for_deck("fruit", 3);
  import_file(files / "sheet.xlsx");
  wait_for_deck("sheet", 2);
  std::vector<std::string> decks{"fruit", "sheet"};
  if (drag_one) {
    // The user closes the manager with the window's close button and comes back to it from the
    // tray: the window that opens again is the one that takes the file.
    ASSERT_TRUE(user.shown_window(kManagerTitle));
    user.close_found();
    ASSERT_TRUE(user.wait_hidden(kManagerTitle, 30s)) << "the manager did not close";
    ASSERT_TRUE(host.click("词库管理…"));
    ASSERT_TRUE(user.wait_shown(kManagerTitle, 60s)) << "the manager did not open again";
    manager = *user.shown_window(kManagerTitle);
    step("manager again");
    {
      FileDragSource source(files / "tools.csv", manager.x + manager.width + 20,
                            manager.y + manager.height - FileDragSource::kSize);
      drag_file(user, source, {manager.x + manager.width / 2, manager.y + manager.height / 2});
      step("dropped");
    }
    import_when_ready();
    wait_for_deck("tools", 2);
    decks.push_back("tools");
  }

  ASSERT_TRUE(spin_until(
      [&] {
        menu = host.read_menu();
        return std::all_of(decks.begin(), decks.end(),
                           [&](const std::string& deck) { return menu.find(deck) != menu.npos; });
      },
      30s))
      << "the new decks are not listed in the tray's menu:\n"
      << menu;
  ASSERT_TRUE(host.click("显示弹幕"));
  user.move_to(manager.x + manager.width + 20, 20);
  const Json library = data_file("library.json");
  for (const std::string& deck : decks)
    EXPECT_TRUE(wait_for_data(
        [&] { return any_seen(data_file("progress.json"), deck_card_ids(library, deck)); }, 120s))
        << "no card of " << deck << " flew";
  step("cards fly");
  // The menu changed shape with each new deck; the panel still has the one icon it first took.
  EXPECT_EQ(host.registrations(), 1);
  fs::remove_all(files);
}

// The orphans of this process's children become its own while this lives: the program a restart
// starts, once the script that started it has ended, is then the journey's to stop and reap.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

TEST_F(Tray, TheRestartedProgramWritesItsLogWhereTheFirstOneDid) {
  const Subreaper subreaper;
  start({"--hidden"});
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  ASSERT_TRUE(host.click_when_shown("重新启动")) << host.read_menu();
  ASSERT_EQ(wait_program_gone(60s), std::optional<int>(0)) << "the program did not quit";
  std::vector<pid_t> restarted;
  ASSERT_TRUE(
      spin_until([&] { return !(restarted = descendants_running("zorvane")).empty(); }, 30s))
      << "no program was started again";
  ASSERT_EQ(restarted.size(), 1u);
  adopt_program(restarted[0]);

  // A deck file dropped into the inbox is taken in by the new program, which reports it.
  const fs::path made = data() / "restart.json.part";
  zv_test::write_file(made, R"({"name": "重启后", "cards": [{"front": "a"}, {"front": "b"}]})");
  fs::rename(made, data() / "inbox" / "restart.json");
  EXPECT_TRUE(wait_for_output("[inbox] restart.json → 「重启后」 新增 2"))
      << "the restarted program's log is not in the first one's output:\n"
      << output();
}

}  // namespace
}  // namespace zorvane::testing
