// The manager window for real: it opens on its page once the page has loaded, the page's
// requests reach the core and come back, and a settings change pushes one "state".

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "books/import.hpp"
#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "conductor/timers.hpp"
#include "core/clock.hpp"
#include "core/state.hpp"
#include "core_fixture.hpp"
#include "desktop/ports.hpp"
#include "epub_writer.hpp"
#include "gui_support.hpp"
#include "manager/requests.hpp"
#include "manager/window.hpp"
#include "platform/desktop_ports.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::testing {
namespace {

class ManagerWindowGui : public ShellTest {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    auto [tx, rx] = ipc::make_core_channel();
    tx_.emplace(tx);
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    program::CoreHooks hooks;
    hooks.commands.import_book_job = books::import_book_job;
    hooks.commands.take_dropped_file = core::take_dropped_file;
    wiring_ = std::make_unique<program::Wiring>(app_, tx, std::move(hooks));
    core_thread_ = std::thread([this, tx, rx = std::move(rx)]() mutable { run_core(tx, rx); });
  }

  void TearDown() override {
    if (core_thread_.joinable()) {
      tx_->post_job(ipc::Job([this](core::CoreState&) { stopping_ = true; }));
      // The core may be waiting for the main thread: keep it turning until the core is done.
      spin_until([this] { return core_done_.load(); });
      core_thread_.join();
    }
    wiring_.reset();
    app_.reset();
  }

  void run_core(ipc::Tx tx, ipc::Rx& rx) {
    {
      core::CoreEnvironment environment;
      environment.clock = std::make_shared<core::SystemClock>();
      environment.helper_folder = [folder = folder_.path()] { return folder; };
      environment.desktop = shell::desktop_ports(app_);
      core::CoreState state(tx, folder_.path(), std::move(environment));
      conductor::connect_conductor_calls(state);
      while (!stopping_) {
        if (auto message = state.clock->wait(rx, conductor::next_deadline(state)))
          conductor::route_message(state, std::move(*message));
        for (const auto& key : timers::take_due_timers(state.timers, state.clock->now()))
          conductor::fire_timer(state, key);
      }
    }
    core_done_ = true;
  }

  template <class F>
  void on_core(F body) {
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    tx_->post_job(ipc::Job([done, body](core::CoreState& state) mutable {
      body(state);
      done->set_value();
    }));
    EXPECT_TRUE(spin_until(
        [&] { return ready.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  }

  std::string page(const std::string& body) {
    const PageCallResult result = call_page_function(app_->web_view("manager"), body);
    EXPECT_TRUE(result.ok) << result.error;
    return result.text;
  }

  TempFolder folder_;
  std::thread core_thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> core_done_ = false;
};

TEST_F(ManagerWindowGui, OpensOnItsPageAnswersRequestsAndPushesOneStatePerChange) {
  on_core([](core::CoreState& state) { manager::open_window(state, "settings"); });
  ASSERT_TRUE(spin_until([&] {
    GtkWidget* window = app_->gtk_window("manager");
    return window != nullptr && gtk_widget_get_visible(window);
  })) << "the manager window was not shown";
  EXPECT_STREQ(webkit_web_view_get_uri(app_->web_view("manager")),
               "zorvane://localhost/renderer/manager/index.html");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(app_->gtk_window("manager"))), "Zorvane");

  // The page asked for the state as it started, and took the view.
  ASSERT_TRUE(
      spin_until([&] { return page("return document.documentElement.dataset.ready") == "1"; }));
  EXPECT_EQ(page("const s = await window.api.getState(); return JSON.stringify([Object.keys(s), "
                 "s.view, s.env.platform]);"),
            R"([["settings","decks","status","today","shortcutOk","shortcutFamiliarOk",)"
            R"("shortcutBookToggleOk","shortcutBookBackOk","shortcutBookForwardOk","books",)"
            R"("reading","loginItem","env","audio","saveTrouble","notices","view"],null,"linux"])");
  EXPECT_EQ(page("try { await window.__zv.call('zv:getstate'); return 'answered'; } catch (e) "
                 "{ return e.message; }"),
            "unknown method: getstate");

  page(
      "window.seen = []; window.api.onEvent((e) => window.seen.push(e.type)); "
      "const s = await window.api.updateSettings({speakRate: 0.7}); "
      "return String(s.settings.speakRate);");
  ASSERT_TRUE(spin_until([&] { return page("return window.seen.join(',')") == "state"; }))
      << "no state push reached the page";
  // A request that changes nothing goes through the core after the push; still one push.
  page("await window.api.getCards('none'); return '';");
  EXPECT_EQ(page("return window.seen.join(',')"), "state");
}

// The page's api as the program builds it: a function for every method of the manager's table,
// each calling the method of its name, and the bridge's own functions for the page commands.
TEST_F(ManagerWindowGui, ThePagesApiHasAFunctionForEachManagerMethodAndNoOther) {
  on_core([](core::CoreState& state) { manager::open_window(state, std::nullopt); });
  ASSERT_TRUE(spin_until([&] { return app_->web_view("manager") != nullptr; }));
  ASSERT_TRUE(
      spin_until([&] { return page("return document.documentElement.dataset.ready") == "1"; }));
  std::vector<std::string> expected = {"droppedFile", "onEvent", "pathForFile", "pdfAsset",
                                       "readXlsx"};
  for (const std::string_view name : manager::manager_method_names())
    expected.emplace_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(page("return JSON.stringify(Object.keys(window.api).filter((name) => typeof "
                 "window.api[name] === 'function').sort())"),
            zv_core::json::to_compact(Json(expected)));
  EXPECT_EQ(page("return String(Object.keys(window.api).length)"), std::to_string(expected.size()));
  // A method's function reaches the method of its name.
  EXPECT_EQ(page("return JSON.stringify(await window.api.getCards('none'))"), "[]");
}

// The rows are written as text on the core and parsed once in the page: texts that need escapes
// or lie outside the BMP, and reals of progress, must come out as the page would have written them,
// and card text written to break out of the answer stays text. A small deck's rows come back with
// the message, a large deck's are handed into the page: both the same.
TEST_F(ManagerWindowGui, GetCardsHandsThePageTheDeckRowsAsTheCoreHoldsThem) {
  on_core([](core::CoreState& state) {
    zv_core::library::Deck deck;
    deck.id = "t";
    deck.cards.push_back({"c1", "単語 \"引\" \\ 𠮷😀", "たんご", "a\nb\tc\u2028d", "", "", {}});
    deck.cards.push_back({"c2", "x", "", "", "", "", "3,0"});
    deck.cards.push_back({"c3", "\"),alert(1)//", "\"}),(window.hit=1),({\"", "", "", "", {}});
    zv_core::library::Deck large = deck;
    large.id = "large";
    for (int i = 0; i < 2000; ++i)
      large.cards.push_back({"f" + std::to_string(i), "filler", "", "", "", "", {}});
    state.library.decks.push_back(std::move(deck));
    state.library.decks.push_back(std::move(large));
    zv_core::library::put_progress_entry(state.library.progress, "c1",
                                         {2, 3.5, 1, 1700000000000.25, 2, 1700000864000.5});
    manager::open_window(state, std::nullopt);
  });
  ASSERT_TRUE(
      spin_until([&] { return page("return document.documentElement.dataset.ready") == "1"; }));
  const std::string rows =
      R"([{"id":"c1","front":"単語 \"引\" \\ 𠮷😀","reading":"たんご","back":"a\nb\tc)"
      "\u2028"
      R"(d",)"
      R"("example":"","note":"","state":2,"seen":3.5,"last":1700000000000.25,"stage":2,)"
      R"("due":1700000864000.5,"returning":false},)"
      R"({"id":"c2","front":"x","reading":"","back":"","example":"","note":"","accent":"3,0",)"
      R"("state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false},)"
      R"({"id":"c3","front":"\"),alert(1)//","reading":"\"}),(window.hit=1),({\"","back":"",)"
      R"("example":"","note":"","state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false}])";
  EXPECT_EQ(page("return JSON.stringify(await window.api.getCards('t'));"), rows);
  EXPECT_EQ(page("const rows = await window.api.getCards('large');"
                 "return rows.length + JSON.stringify(rows.slice(0, 3));"),
            "2003" + rows);
  EXPECT_EQ(page("return typeof window.hit;"), "undefined");
  EXPECT_EQ(page("return JSON.stringify(await window.api.getCards('none'));"), "[]");
}

// Files dragged from a file manager, as the window's drop handler hands them to the core: a deck
// file dropped on an empty deck's page opens the import dialog with the file, for that deck; an
// EPUB and an unpacked one's folder become books; a folder without a book is turned down in a
// toast. The page may read each drop once.
TEST_F(ManagerWindowGui, FilesDroppedOnTheWindowAreImportedAsIfChosen) {
  const std::filesystem::path files = folder_.path() / "downloads";
  std::filesystem::create_directories(files / "empty");
  zv_test::write_file(files / "tools.csv", "锤子,hammer\n钉子,nail\n");
  const auto english_book = [](const char* title) {
    zv_test::EpubBook book;
    book.title = title;
    book.language = "en";
    book.chapters = {{"One", {"A first paragraph.", "A second one."}}};
    return book;
  };
  zv_test::write_file(files / "harbour.epub", zv_test::epub_of(english_book("The Harbour")));
  for (const zv_test::EpubFile& file : zv_test::epub_files(english_book("The Lighthouse"))) {
    std::filesystem::create_directories((files / "lighthouse" / file.name).parent_path());
    zv_test::write_file(files / "lighthouse" / file.name, file.text);
  }
  on_core([](core::CoreState& state) {
    zv_core::library::Deck deck;
    deck.id = "empty";
    deck.name = "Empty";
    state.library.decks.push_back(std::move(deck));
    manager::open_window(state, std::nullopt);
  });
  ASSERT_TRUE(
      spin_until([&] { return page("return document.documentElement.dataset.ready") == "1"; }));
  const auto drop = [&](const std::filesystem::path& path) {
    on_core([path](core::CoreState& state) {
      manager::file_dropped(state, shell::FileDrop{path, 600, 400});
    });
  };
  const auto books = [&] {
    return page("return (await window.api.getState()).books.map((b) => b.title).sort().join('|');");
  };

  drop(files / "tools.csv");
  ASSERT_TRUE(spin_until([&] {
    return page(
               "const t = document.querySelector('.import-drop-title');"
               "return t ? t.textContent : '';") == "已载入 tools.csv";
  })) << "the import dialog did not take the dropped file";
  EXPECT_EQ(page("return document.querySelector('.import-target').value;"), "empty");
  EXPECT_EQ(page("try { await window.api.droppedFile('drop-1', 'again.csv'); return 'read'; }"
                 "catch (e) { return 'refused'; }"),
            "refused");
  page(
      "[...document.querySelectorAll('button')].find((b) => b.textContent === '取消').click();"
      "return '';");

  drop(files / "harbour.epub");
  ASSERT_TRUE(spin_until([&] { return books() == "The Harbour"; })) << books();
  drop(files / "lighthouse");
  ASSERT_TRUE(spin_until([&] { return books() == "The Harbour|The Lighthouse"; })) << books();
  drop(files / "empty");
  EXPECT_TRUE(spin_until([&] {
    return page(
               "return document.querySelector('.toast.error') ? "
               "'shown' : '';") == "shown";
  })) << "a folder without a book was not turned down";
  EXPECT_EQ(books(), "The Harbour|The Lighthouse");
}

}  // namespace
}  // namespace zorvane::testing
