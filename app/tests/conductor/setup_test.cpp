/*
 * Checks how a start of the core turns command line arguments, data files and environment into
 * state. A table first covers the pure choice of the start window. The fixture tests then lay
 * files in a temporary data folder, run set_up_core once or several times, and look at the state,
 * the armed timers and what is left on disk. Files must be in place before set_up(), since the
 * load happens there. Inbox results need pump_until() as well, because they are read on another
 * thread and applied by a posted job.
 */
#include "conductor/setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conductor/thread.hpp"
#include "conductor/timers.hpp"
#include "core/notices.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "core_fixture.hpp"
#include "display/tray_model.hpp"
#include "manager/snapshot.hpp"
#include "scoped_env.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/vocab/json_decks.hpp"

namespace zorvane::conductor {
namespace {

using zv_core::Json;
using zv_test::ScopedEnv;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The rows fix an order of precedence: a reopen flag opens the window whatever else is set, then
// --hidden keeps it closed, then a first run opens it, and only then does a start at login close
// it. On a first run an opened window shows "welcome" even when the reopen flag names another
// view.
TEST(StartWindowDecision, FlagsSettingsAndFirstRun) {
  struct Case {
    const char* what;
    Args args;
    bool launch_at_login;
    bool first_run;
    StartWindow expected;
  };
  const StartWindow closed{false, std::nullopt};
  // Open with no view differs from open on "welcome": a view that is refused still opens the
  // window, just without a target.
  const StartWindow plain{true, std::nullopt};
  const auto on = [](const char* view) { return StartWindow{true, std::string(view)}; };
  // --hidden must match as a whole word, while the reopen flag matches as a prefix: one byte after
  // it is dropped and the rest is the view. So "--reopen-managerXsettings" gives "settings", and
  // the bare flag leaves nothing and gives no view. The rest must then be a known view in exact
  // letter case, or "book:" with a non-empty id; the rows accept "Ab_9-z" and refuse a blank or a
  // non-ASCII letter.
  const Case cases[] = {
      {"a normal start", {}, false, false, plain},
      {"at login after the first run", {}, true, false, closed},
      {"at login on the first run", {}, true, true, on("welcome")},
      {"first run", {}, false, true, on("welcome")},
      {"hidden", {"--hidden"}, false, false, closed},
      {"hidden on the first run", {"--hidden"}, false, true, closed},
      {"a longer word is not hidden", {"--hiddenly"}, true, true, on("welcome")},
      {"reopen on a view", {"--reopen-manager=settings"}, false, false, on("settings")},
      {"reopen on the first run goes to welcome",
       {"--reopen-manager=quiz"},
       true,
       true,
       on("welcome")},
      {"reopen wins over login", {"--reopen-manager"}, true, false, plain},
      {"reopen after hidden", {"--hidden", "--reopen-manager=quiz"}, false, false, on("quiz")},
      {"reopen before hidden", {"--reopen-manager=quiz", "--hidden"}, false, false, on("quiz")},
      {"the first reopen wins",
       {"--reopen-manager=quiz", "--reopen-manager=book"},
       false,
       false,
       on("quiz")},
      {"the byte after the flag is skipped whatever it is",
       {"--reopen-managerXsettings"},
       false,
       false,
       on("settings")},
      {"an empty view", {"--reopen-manager="}, false, false, plain},
      {"a book view", {"--reopen-manager=book:Ab_9-z"}, false, false, on("book:Ab_9-z")},
      {"the book list", {"--reopen-manager=book"}, false, false, on("book")},
      {"a book view without id", {"--reopen-manager=book:"}, false, false, plain},
      {"a book id with a blank", {"--reopen-manager=book:a b"}, false, false, plain},
      {"a book id beyond ASCII", {"--reopen-manager=book:é"}, false, false, plain},
      {"an unknown view", {"--reopen-manager=decks"}, false, false, plain},
      {"a view in other letter case", {"--reopen-manager=Settings"}, false, false, plain},
      {"a shorter flag is no reopen", {"--reopen-manage"}, true, false, closed},
  };
  for (const Case& c : cases) {
    const StartWindow got = decide_start_window(c.args, c.launch_at_login, c.first_run);
    EXPECT_EQ(got.open, c.expected.open) << c.what;
    EXPECT_EQ(got.view, c.expected.view) << c.what;
  }
}

// Creates the parent folders first, so a test can name a file in books/ or inbox/ without
// preparing the folder.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  zv_test::write_file(path, text);
}

class SetUpTest : public testing::CoreFixture {
 protected:
  // The home folder lies inside the temporary folder, so what a set-up writes under HOME stays
  // within the test's own files.
  SetUpTest() : home_(folder.path() / "home") { fs::create_directories(home_); }

  void set_up(const Args& args = {}) { set_up_core(*state, args); }
  // Milliseconds left on the fixture's clock, or nullopt when the timer is not armed, which keeps
  // "not armed" apart from "due now". The tests compare exact values, so the clock must not move
  // between the arming and this call.
  std::optional<int64_t> armed_in(timers::Kind kind) const {
    const auto found = state->timers.deadlines.find(timers::TimerKind::plain(kind));
    if (found == state->timers.deadlines.end()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(found->second - clock->now())
        .count();
  }
  // A library.json with no decks is enough to make the next set-up an ordinary start: no samples
  // are added and no welcome is asked for. Call it before set_up().
  void write_library() {
    write_text(folder.path() / "library.json", R"({"version":1,"decks":[]})");
  }

  // Must stay declared before home_env_, whose initialiser takes home_.c_str(); members are
  // initialised in the order they are declared.
  fs::path home_;
  ScopedEnv home_env_{"HOME", home_.c_str()};
  ScopedEnv user_data_{"ZV_USER_DATA", nullptr};
};

TEST_F(SetUpTest, FirstRunAddsTheSamplesAndOpensTheWelcome) {
  set_up();
  EXPECT_TRUE(state->library.first_run);
  EXPECT_FALSE(state->library.decks.empty());
  EXPECT_EQ(state->pending_manager_view, "welcome");
  EXPECT_EQ(armed_in(timers::Kind::InboxPoll), kInboxPollMs);
  EXPECT_EQ(armed_in(timers::Kind::PacingTick), 700);
  EXPECT_TRUE(state->cycle.display_shown);
}

TEST_F(SetUpTest, HiddenKeepsTheManagerClosedEvenOnTheFirstRun) {
  set_up({"--hidden"});
  EXPECT_EQ(state->pending_manager_view, std::nullopt);
}

TEST_F(SetUpTest, ReopenOpensItsViewAfterTheFirstRun) {
  write_library();
  // Both flags are given and the library exists: the reopen flag overrides --hidden, and the view
  // is not replaced by "welcome" as it would be on a first run.
  set_up({"--hidden", "--reopen-manager=settings"});
  EXPECT_FALSE(state->library.first_run);
  EXPECT_EQ(state->pending_manager_view, "settings");
}

TEST_F(SetUpTest, SettingsAreSanitisedButTheFileStaysAsItWas) {
  // Only intervalSec has the wrong type. It alone falls back, to 6, while the two sound values
  // beside it are kept, so sanitising works value by value and does not reject the whole file.
  const std::string text = R"({"intervalSec": "soon", "enabled": false, "oneAtATime": true})";
  write_text(folder.path() / "settings.json", text);
  write_library();
  set_up();
  EXPECT_EQ(state->settings.intervalSec, 6);
  EXPECT_FALSE(state->settings.enabled);
  EXPECT_TRUE(state->settings.oneAtATime);
  // Correcting a value in memory must not mark the store for saving, or the next save would
  // replace the text the user wrote.
  EXPECT_FALSE(state->settings_store.dirty);
  EXPECT_EQ(zv_test::read_file(folder.path() / "settings.json"), text);
  EXPECT_EQ(armed_in(timers::Kind::PacingTick), std::nullopt) << "switched off: no pacing";
  EXPECT_FALSE(state->cycle.display_shown);
}

TEST_F(SetUpTest, BooksGetTheirRealPlacesAndOnlyAcceptableRecords) {
  write_library();
  // "no good" has a blank in its id and is dropped; "b2" has no title and is still accepted. Three
  // records therefore become two, in their original order.
  write_text(folder.path() / "books.json",
             R"({"version":1,"books":[{"id":"b-1","title":"One"},{"id":"no good"},{"id":"b2"}]})");
  set_up();
  EXPECT_EQ(state->bookshelf.folder, folder.path() / "books");
  EXPECT_EQ(state->bookshelf.store.path, folder.path() / "books.json");
  ASSERT_EQ(state->bookshelf.books.size(), 2u);
  EXPECT_EQ(state->bookshelf.books[0].id, "b-1");
  EXPECT_EQ(state->bookshelf.books[1].id, "b2");
  // Dropping a record at load does not count as a change to the shelf.
  EXPECT_FALSE(state->bookshelf.changed);
}

// A data folder as kills at every step leave it: temporary files of each data file, of a chapters
// file and of a mark; the chapters of a book whose import never reached books.json, with its
// mark; a mark of a book books.json names; a chapters file nothing explains. The temporaries and
// the marks always go; a marked chapters file only where books.json is known whole.
class LeftoversTest : public SetUpTest {
 protected:
  // Pass proven as true only when the text in books.json is a complete list. It decides the fate
  // of books/u.json alone; the other expectations are the same in both cases.
  void check_after_set_up(const char* books, bool proven) {
    const fs::path& data = folder.path();
    write_library();
    write_text(data / "books.json", books);
    // A folder named like a chapters file: the clean-up must go by file type as well as by name
    // and leave it standing.
    fs::create_directories(data / "books" / "dir.json");
    fs::create_directories(data / "inbox");
    const std::vector<fs::path> gone = {
        "library.json.tmp",  "progress.json.tmp",     "settings.json.tmp",
        "books.json.tmp",    "inbox/.features.tmp",   "books/b-1.json.tmp",
        "books/u.unshelved", "books/u.unshelved.tmp", "books/b-1.unshelved"};
    const std::vector<fs::path> unfinished = {"books/u.json"};
    // b-1.json has a mark too, yet stays: in one test books.json names the book, in the other the
    // list is unusable. stray.json has no mark, and other.json.tmp is not the temporary of a known
    // data file.
    const std::vector<fs::path> kept = {"books/b-1.json", "books/note.txt", "other.json.tmp",
                                        "books/stray.json"};
    // All files get the same bytes, so a difference in what happens to them comes from the name
    // and the marks, not from the content.
    for (const auto* names : {&gone, &unfinished, &kept})
      for (const fs::path& name : *names)
        write_text(data / name, "{");
    set_up({"--hidden"});
    for (const fs::path& name : gone)
      EXPECT_FALSE(fs::exists(data / name)) << name;
    // With a proven list u.json must be gone, without one it must still exist; hence the
    // comparison with !proven.
    for (const fs::path& name : unfinished)
      EXPECT_EQ(fs::exists(data / name), !proven) << name;
    for (const fs::path& name : kept)
      EXPECT_TRUE(fs::exists(data / name)) << name;
    EXPECT_TRUE(fs::is_directory(data / "books" / "dir.json"));
  }
};

TEST_F(LeftoversTest, GoAtStartWhileEverythingNamedStays) {
  check_after_set_up(R"({"version":1,"books":[{"id":"b-1","title":"One"}]})", true);
}

TEST_F(LeftoversTest, ChaptersStayWhenBooksJsonHasNoList) {
  // The file is valid JSON, but "books" is a string, so it cannot show that u was never recorded.
  // The mark goes and the chapters stay.
  check_after_set_up(R"({"version":1,"books":"wrong shape"})", false);
}

// Books imported into a data folder whose books.json is in each state a user, a kill or a failing
// disk can leave it in, started twice with an import between the starts: no chapters file is
// lost, not even that of an import killed before its record was saved (its mark cannot be
// trusted once books.json is in doubt), and a books.json that cannot be used is kept aside with
// its bytes.
TEST_F(SetUpTest, NoChaptersFileIsLostOverTwoStartsWhateverStateBooksJsonIsIn) {
  struct Case {
    const char* what;
    std::optional<std::string> books;
    // The start of the name it is kept aside under; empty when it is not.
    std::string aside;
  };
  // Left without its closing brackets. Cutting four more bytes for the truncated case removes "b"
  // with its quotes and the brace, so that text ends right after "id": in the second record.
  const std::string records = R"({"version":1,"books":[{"id":"a","title":"A"},{"id":"b"})";
  // nullopt writes no file, while "" writes one of zero bytes, and the two must end differently: a
  // missing file sets nothing aside, an empty one is kept aside. In the last row the file is sound
  // but the id "b!" is refused, so nothing is set aside, and b.json and u.json must survive all
  // the same.
  const Case cases[] = {
      {"missing", std::nullopt, ""},
      {"truncated", records.substr(0, records.size() - 4), "books.json.corrupt-"},
      {"zero-filled", std::string(4096, '\0'), "books.json.corrupt-"},
      {"empty", "", "books.json.corrupt-"},
      {"of the wrong shape", "[1,2,3]", "books.json.corrupt-"},
      {"without a book list", R"({"version":1,"books":{"a":{}}})", "books.json.corrupt-"},
      {"unreadable", std::nullopt, "books.json.unreadable-"},
      {"with a record dropped at load",
       R"({"version":1,"books":[{"id":"a","title":"A"},{"id":"b!","title":"B"}]})", ""},
  };
  const std::vector<std::string> chapters = {"a.json", "b.json", "u.json"};
  // Copied out because start() destroys the state that holds it before building the next one.
  const ipc::Tx tx = state->tx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, named after it, so the files one case leaves cannot affect the next.
    const fs::path data = folder.path() / c.what;
    write_text(data / "library.json", R"({"version":1,"decks":[]})");
    // The file's own name is appended to the text, so the byte comparison at the end would also
    // notice two chapters files being swapped.
    for (const std::string& name : chapters)
      write_text(data / "books" / name, R"({"version":1,"chapters":[]})" + name);
    write_text(data / "books" / "u.unshelved", "");
    if (c.books) write_text(data / "books.json", *c.books);
    // A non-empty folder in the place of books.json stands for a file that cannot be read.
    if (c.aside == "books.json.unreadable-") fs::create_directories(data / "books.json" / "x");

    auto start = [&] {
      // The old core must be gone before the new one is built on the same folder; assigning to
      // state alone would construct the new one first. The calls are connected before the set-up
      // runs.
      state.reset();
      core::CoreEnvironment environment;
      environment.clock = clock;
      environment.helper_folder = [helpers = folder.path()] { return helpers; };
      state = std::make_unique<core::CoreState>(tx, data, environment);
      conductor::connect_conductor_calls(*state);
      set_up({"--hidden"});
    };
    start();
    zv_core::epub::ParsedBook book;
    book.title = "Read between the starts";
    book.chapters.push_back({"One", {"text"}, {}});
    const auto added = zv_core::bookshelf::add_book(state->bookshelf, std::move(book), "c.epub");
    ASSERT_TRUE(added.ok());
    // Writes a sound books.json holding the new book. The second start is thus the harder one: the
    // list now looks complete, although it need not name a, b or u, whose chapters must still not
    // be removed.
    core::save_all(*state);
    start();

    for (const std::string& name : chapters) {
      EXPECT_EQ(zv_test::read_file(data / "books" / name), R"({"version":1,"chapters":[]})" + name);
    }
    EXPECT_TRUE(fs::exists(data / "books" / (added->id + ".json")));
    EXPECT_TRUE(zv_core::bookshelf::find_book(state->bookshelf.books, added->id));
    std::vector<fs::path> aside;
    // The dot at the end of the prefix leaves books.json itself out of the count.
    for (const auto& entry : fs::directory_iterator(data))
      if (entry.path().filename().native().starts_with("books.json.")) aside.push_back(entry);
    // Exactly one after two starts: the second start must not set the freshly saved file aside
    // again. The assertion also guards aside[0] below.
    ASSERT_EQ(aside.size(), c.aside.empty() ? 0u : 1u);
    if (c.aside.empty()) continue;
    EXPECT_TRUE(aside[0].filename().native().starts_with(c.aside)) << aside[0];
    // The unreadable case has no text to compare, as a folder was set aside there.
    if (c.books) {
      EXPECT_EQ(zv_test::read_file(aside[0]), *c.books);
    }
  }
}

TEST_F(SetUpTest, InboxFirstPassWatcherAndPoll) {
  write_library();
  write_text(folder.path() / "inbox" / "words.json",
             R"({"name":"Inbox deck","cards":[{"front":"alpha"}]})");
  set_up();
  // The files are read on a thread of their own and applied by the job it posts.
  EXPECT_TRUE(state->inbox_pass.reading);
  pump_until([&] { return !state->inbox_pass.reading; });
  EXPECT_EQ(state->inbox_folder, folder.path() / "inbox");
  EXPECT_TRUE(fs::exists(folder.path() / "inbox" / ".features"));
  // An applied file is taken out of the inbox, so a later pass does not import it again.
  EXPECT_FALSE(fs::exists(folder.path() / "inbox" / "words.json"));
  ASSERT_EQ(state->library.decks.size(), 1u);
  EXPECT_EQ(state->library.decks[0].name, "Inbox deck");
  EXPECT_TRUE(state->inbox_watcher);

  // The poll applies files that arrived since, and keeps polling until the quit.
  write_text(folder.path() / "inbox" / "more.json",
             R"({"name":"Second","cards":[{"front":"beta"}]})");
  // Fires the timer directly instead of moving the clock, so the second file can only come in
  // through the poll's own handler or the watcher.
  fire_timer(*state, timers::TimerKind::plain(timers::Kind::InboxPoll));
  pump_until([&] { return !state->inbox_pass.reading; });
  EXPECT_EQ(state->library.decks.size(), 2u);
  EXPECT_EQ(armed_in(timers::Kind::InboxPoll), kInboxPollMs);
  // With all deadlines cleared, a poll timer found afterwards could only have been armed by the
  // firing below, which must not happen once quitting is set.
  state->timers.deadlines.clear();
  state->quitting = true;
  fire_timer(*state, timers::TimerKind::plain(timers::Kind::InboxPoll));
  EXPECT_EQ(armed_in(timers::Kind::InboxPoll), std::nullopt);
}

// The one name in the data folder the load kept a data file under.
std::string kept_name_of(const fs::path& folder, const std::string& file) {
  // Stays empty when no kept file is found. A second match fails the test here, since one damaged
  // file must be kept only once.
  std::string kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(file + ".corrupt-")) {
      EXPECT_TRUE(kept.empty()) << kept << " and " << name;
      kept = name;
    }
  }
  return kept;
}

// Builds the items anew from the state at each call, so it shows the notices as they are now, not
// as they were at an earlier call.
std::string tray_text(core::CoreState& state) {
  return display::describe_tray_items(display::build_tray_items(state));
}

// Each notice says in one line what the user now meets in place of the file and the whole path
// of the file kept, so it can be found without knowing where the data folder is.
TEST_F(SetUpTest, EveryDataFileSetAsideIsToldUntilDismissed) {
  // file and text are what is put on disk; now is the middle part of the expected notice, saying
  // what has become of the user's data.
  struct Damaged {
    std::string file;
    std::string text;
    std::string now;
  };
  // In the order the set-up loads them.
  const std::vector<Damaged> damaged = {
      {"settings.json", std::string(64, '\0'), "设置已恢复成默认"},
      {"library.json", R"({"version":1,"decks":[{"name":)", "里面的词库和卡片都没有载入"},
      {"progress.json", "not json", "学习进度（出现次数、已眼熟）从头算起"},
      {"books.json", R"({"version":1,"books":[)", "书架上原来的书都没有列出"},
  };
  for (const Damaged& file : damaged)
    write_text(folder.path() / file.file, file.text);
  set_up({"--hidden"});
  // Must hold before the loop, which pairs notice i with damaged file i and so relies on the load
  // order.
  ASSERT_EQ(state->notices.size(), damaged.size());
  for (size_t i = 0; i < damaged.size(); ++i) {
    const std::string& notice = state->notices[i];
    SCOPED_TRACE(notice);
    const std::string kept = kept_name_of(folder.path(), damaged[i].file);
    // The path appears in full, without "~", because HOME here is a folder inside the data folder
    // and not above it.
    EXPECT_EQ(notice, "⚠ " + damaged[i].file + " 读不了，" + damaged[i].now + "。原文件保留为 " +
                          (folder.path() / kept).string());
    EXPECT_EQ(zv_test::read_file(folder.path() / kept), damaged[i].text);
    EXPECT_NE(tray_text(*state).find(notice), std::string::npos);
  }
  EXPECT_EQ(manager::build_state_snapshot(*state)["notices"], Json(state->notices));
  // Copied, as restart() destroys the state that owns the list.
  const std::vector<std::string> told = state->notices;
  const ipc::Tx tx = state->tx;
  auto restart = [&] {
    state.reset();
    core::CoreEnvironment environment;
    environment.clock = clock;
    environment.helper_folder = [helpers = folder.path()] { return helpers; };
    state = std::make_unique<core::CoreState>(tx, folder.path(), environment);
    conductor::connect_conductor_calls(*state);
    set_up({"--hidden"});
  };
  // The session ends before the user has seen them: the next start tells them again.
  restart();
  // Compared as sets: after a restart the same notices must return, but their order is not fixed.
  // A set also hides repeats, so this does not check how often each one is told.
  EXPECT_EQ(std::set<std::string>(state->notices.begin(), state->notices.end()),
            std::set<std::string>(told.begin(), told.end()));
  core::dismiss_notices(*state);
  EXPECT_EQ(tray_text(*state).find("⚠"), std::string::npos);
  EXPECT_EQ(manager::build_state_snapshot(*state)["notices"], Json::array());
  // Dismissed, they stay dismissed; a file set aside later is told.
  restart();
  EXPECT_TRUE(state->notices.empty());
  // Damages a file whose earlier notice was dismissed. Exactly one notice must follow: the
  // dismissal covers the old kept file, not later damage to a file of the same name.
  write_text(folder.path() / "library.json", "{");
  restart();
  ASSERT_EQ(state->notices.size(), 1u);
  EXPECT_TRUE(state->notices[0].starts_with("⚠ library.json "));
}

// Under the home folder the kept file is written from "~", as a Linux user types it; a file of
// no known consequence still says where it is kept.
TEST(SetAsideNotice, NamesTheKeptFileAsTheUserTypesIt) {
  struct Case {
    std::string path;
    std::string home;
    std::string shown;
  };
  // The home must match whole path components: "/home/al" does not shorten "/home/alice/...", and
  // a slash at its end makes no difference. A home of "/" or "" shortens nothing, and neither does
  // a path equal to the home. A byte that is not valid UTF-8 is shown as U+FFFD. In that row the
  // letter t ends the \xff escape; a hex digit there would be read as part of it.
  const std::vector<Case> cases = {
      {"/home/al/.local/share/Zorvane/settings.json.corrupt-1", "/home/al",
       "~/.local/share/Zorvane/settings.json.corrupt-1"},
      {"/home/al/Zorvane/a.json.corrupt-1", "/home/al/", "~/Zorvane/a.json.corrupt-1"},
      {"/home/alice/Zorvane/a.json.corrupt-1", "/home/al", "/home/alice/Zorvane/a.json.corrupt-1"},
      {"/data/Zorvane/a.json.corrupt-1", "/", "/data/Zorvane/a.json.corrupt-1"},
      {"/data/Zorvane/a.json.corrupt-1", "", "/data/Zorvane/a.json.corrupt-1"},
      {"/home/al", "/home/al", "/home/al"},
      {"/home/al/Da\xffta/a.json.corrupt-1", "/home/al", "~/Da\uFFFDta/a.json.corrupt-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::path_text(c.path, c.home), c.shown) << c.path << " under " << c.home;
  // words.json is not among the data files with a known consequence, so the middle sentence is
  // left out and the kept path follows at once.
  EXPECT_EQ(
      core::set_aside_text({"words.json", "words.json.corrupt-7"}, "~/Z/words.json.corrupt-7"),
      "⚠ words.json 读不了。原文件保留为 ~/Z/words.json.corrupt-7");
}

TEST_F(SetUpTest, SoundOrMissingDataFilesTellNothing) {
  write_library();
  // Progress and books files are absent here, so the test covers both sound files and missing
  // ones.
  write_text(folder.path() / "settings.json", R"({"enabled": false})");
  set_up({"--hidden"});
  EXPECT_TRUE(state->notices.empty());
}

TEST_F(SetUpTest, AnInboxDeckCutToTheImportCapIsTold) {
  write_library();
  std::string cards;
  // The bound is inclusive, so the deck has one card more than the cap. The cards are "w0","w1"
  // and so on, with a comma before each but the first.
  for (size_t i = 0; i <= zv_core::json_decks::kMaxCardsPerImport; ++i)
    cards += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
  write_text(folder.path() / "inbox" / "huge.json", R"({"name":"Huge","cards":[)" + cards + "]}");
  write_text(folder.path() / "inbox" / "small.json", R"({"name":"Small","cards":["one"]})");
  set_up({"--hidden"});
  pump_until([&] { return !state->inbox_pass.reading; });
  ASSERT_EQ(state->library.decks.size(), 2u);
  // Comparing the whole list shows that the cut deck is told once and that small.json, read in the
  // same pass, adds nothing.
  EXPECT_EQ(state->notices, std::vector<std::string>{core::deck_cut_text("huge.json")});
}

TEST_F(SetUpTest, AnInboxThatCannotBeMadeStillGetsThePoll) {
  write_library();
  // A plain file already holds the name, so the folder cannot be created. The poll must be armed
  // regardless, as there is no watcher to report new files.
  write_text(folder.path() / "inbox", "a file where the folder should be");
  set_up();
  EXPECT_EQ(state->inbox_folder, folder.path() / "inbox");
  EXPECT_FALSE(state->inbox_watcher);
  EXPECT_EQ(armed_in(timers::Kind::InboxPoll), kInboxPollMs);
}

TEST_F(SetUpTest, ICloudCopyOnlyWithoutADataFolderOverride) {
  const fs::path drive = home_ / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
  fs::create_directories(drive);
  struct Case {
    const char* what;
    const char* user_data;
    bool copied;
  };
  const Case cases[] = {
      {"no override", nullptr, true},
      {"an empty override", "", true},
      {"a data folder override", "/somewhere", false},
  };
  for (const Case& c : cases) {
    // Removes the copy made by the case before, so the check below sees only what this set-up
    // wrote.
    fs::remove_all(drive / "Zorvane");
    // Shadows the fixture's setting for one pass of the loop. An empty value counts as no
    // override, just like an unset one.
    ScopedEnv user_data("ZV_USER_DATA", c.user_data);
    // The same state is set up again in each case, so the result of the last one has to be cleared
    // first.
    state->cloud.reset();
    set_up({"--hidden"});
    EXPECT_EQ(state->cloud.has_value(), c.copied) << c.what;
    EXPECT_EQ(fs::exists(drive / "Zorvane" / "library.json"), c.copied) << c.what;
  }
}

}  // namespace
}  // namespace zorvane::conductor
