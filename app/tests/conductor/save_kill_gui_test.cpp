// The program as main() wires it, killed with SIGKILL at a random moment while its manager page
// imports books one after another, deletes books one after another, or saves words as the lookup
// popup's star does: after each kill every data file reads, every book and word the page was told
// is saved is on disk, every book the page was told is deleted is gone from books.json, every book
// books.json names has its text, and the next start leaves no half-written file and no chapters
// file that no book names.
//
// Each round runs the program in a child process (this test program again, running only the
// child's test), so the kill ends it and its web processes as a crash would.

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_program.hpp"
#include "core_fixture.hpp"
#include "epub_writer.hpp"
#include "file_events.hpp"
#include "gui_support.hpp"
#include "program/startup.hpp"
#include "program_driver.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 20;
// Books a deleting child puts on the shelf before it reports ready.
constexpr int kBooksToDelete = 8;
// In the child: what it does ("import", "delete" or "save"), the round, and the file it reports
// to: "ready" once its manager page is up, then one line per book or word the page was told is
// saved, or per book it was told is deleted.
constexpr const char* kKindVariable = "ZV_KILL_KIND";
constexpr const char* kRoundVariable = "ZV_KILL_ROUND";
constexpr const char* kReportVariable = "ZV_KILL_REPORT";
constexpr const char* kBookTitle = "Kill Book";

std::string epub_base64(const std::string& title) {
  const std::string bytes = zv_test::epub_of(
      {title, "en", {{"One", {"The harbour woke slowly under a pale sky", "Gulls cried"}}}});
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = encoded;
  g_free(encoded);
  return text;
}

// The page's request for the n-th book or word; the key its answer acknowledges, or nothing.
std::optional<std::string> save_one(WebKitWebView* view, const std::string& kind,
                                    const std::string& round, int n) {
  const std::string name = "r" + round + "n" + std::to_string(n);
  if (kind == "import") {
    const Json answer = page_js(
        view, "__zv.invoke('import_book', Uint8Array.from(atob('" + epub_base64(name) +
                  "'), (c) => c.charCodeAt(0)), {headers: {'x-file-name': '" + name + ".epub'}})");
    const Json& value = answer.value("value", Json());
    if (!value.is_object() || value.value("ok", false) != true) return std::nullopt;
    return value.value("id", "");
  }
  const Json answer =
      page_js(view, "__zv.call('zv:lookupSave', {term: '" + name + "', book: {title: '" +
                        kBookTitle + "'}, lang: 'en-US', meaning: 'm'})");
  const Json& value = answer.value("value", Json());
  if (!value.is_object() || value.value("added", false) != true) return std::nullopt;
  return name;
}

bool delete_one(WebKitWebView* view, const std::string& id) {
  const Json answer = page_js(view, "__zv.call('zv:deleteBook', '" + id + "')");
  return answer.value("value", Json()) == true;
}

// Runs on the program's main loop once the core has started: reports the page ready, waits for
// the word to go, then saves until the kill. A deleting child shelves its books first and deletes
// them one after another once told to go.
struct Driver : ProgramDriver {
  Driver(std::string kind, std::string round, std::string report)
      : kind(std::move(kind)), round(std::move(round)), report(std::move(report)) {}
  std::string kind;
  std::string round;
  std::string report;

  void run() override {
    WebKitWebView* view = manager_page_ready();
    if (view == nullptr) return;
    std::vector<std::string> shelved;
    for (int n = 0; kind == "delete" && n < kBooksToDelete; ++n)
      if (const auto id = save_one(view, "import", round, n)) shelved.push_back(*id);
    append_line(report, "ready");
    spin_until([&] { return fs::exists(report + ".go"); }, 120s);
    if (kind == "delete") {
      for (const std::string& id : shelved)
        if (delete_one(view, id)) append_line(report, id);
      spin_until([] { return false; }, 600s);
      return;
    }
    for (int n = 0;; ++n) {
      if (const auto key = save_one(view, kind, round, n)) append_line(report, *key);
    }
  }
};

TEST(SaveKillChild, RunsTheProgramAndSavesUntilKilled) {
  const char* kind = std::getenv(kKindVariable);
  if (!kind || !std::getenv("DISPLAY")) GTEST_SKIP() << "run by the kill rounds";
  Driver driver(kind, std::getenv(kRoundVariable), std::getenv(kReportVariable));
  char name[] = "zorvane";
  char reopen[] = "--reopen-manager=decks";
  char* argv[] = {name, reopen, nullptr};
  std::_Exit(program::run(2, argv, hooks_with_driver(driver)));
}

std::optional<Json> read_json(const fs::path& path) {
  auto parsed = zv_core::json::parse_json(zv_test::read_file(path));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<fs::path> json_files(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  return files;
}

std::set<std::string> ids_in_books_file(const fs::path& data) {
  std::set<std::string> ids;
  if (const auto books = read_json(data / "books.json"))
    for (const Json& book : books->value("books", Json::array()))
      ids.insert(book.value("id", ""));
  return ids;
}

std::set<std::string> saved_words(const fs::path& data) {
  std::set<std::string> words;
  if (const auto library = read_json(data / "library.json"))
    for (const Json& deck : library->value("decks", Json::array()))
      if (deck.value("name", "") == std::string(kBookTitle) + " 生词")
        for (const Json& card : deck.value("cards", Json::array()))
          words.insert(card.value("front", ""));
  return words;
}

// The temporary files of writes the kill cut short, by inode.
std::map<fs::path, ino_t> temporary_files(const fs::path& data) {
  std::map<fs::path, ino_t> files;
  for (const fs::path& folder : {data, data / "books"}) {
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat status {};
      if (entry.path().extension() == ".tmp" && ::lstat(entry.path().c_str(), &status) == 0)
        files[entry.path()] = status.st_ino;
    }
  }
  return files;
}

// Once the next start is done: the temporary files the kill left are gone (one of the same name
// may be a write of this start), and every chapters file is named by a book.
void expect_no_leftovers(const fs::path& data, const std::map<fs::path, ino_t>& left, int round) {
  const std::map<fs::path, ino_t> now = temporary_files(data);
  for (const auto& [path, inode] : left) {
    const auto found = now.find(path);
    EXPECT_TRUE(found == now.end() || found->second != inode) << "round " << round << ": " << path;
  }
  const std::set<std::string> ids = ids_in_books_file(data);
  for (const fs::path& file : json_files(data / "books"))
    EXPECT_TRUE(ids.contains(file.stem().string())) << "round " << round << ": " << file;
}

// Every book books.json names has a chapters file that reads.
void expect_every_named_book_whole(const fs::path& data, int round) {
  for (const std::string& id : ids_in_books_file(data))
    EXPECT_TRUE(read_json(data / "books" / (id + ".json")).has_value())
        << "round " << round << ": books.json names " << id << " without its text";
}

// Every data file reads, and every acknowledged book or word is on disk, every acknowledged
// deletion too.
void expect_nothing_lost(const fs::path& data, const std::string& kind,
                         const std::set<std::string>& acknowledged, int round) {
  for (const fs::path& folder : {data, data / "books"}) {
    for (const fs::path& file : json_files(folder))
      EXPECT_TRUE(read_json(file).has_value()) << "round " << round << ": " << file;
  }
  expect_every_named_book_whole(data, round);
  if (kind == "delete") {
    const std::set<std::string> ids = ids_in_books_file(data);
    for (const std::string& id : acknowledged)
      EXPECT_FALSE(ids.contains(id)) << "round " << round << ": deleted book " << id;
  } else if (kind == "import") {
    const std::set<std::string> ids = ids_in_books_file(data);
    for (const std::string& id : acknowledged) {
      EXPECT_TRUE(ids.contains(id)) << "round " << round << ": book " << id;
      EXPECT_TRUE(read_json(data / "books" / (id + ".json")).has_value())
          << "round " << round << ": chapters of " << id;
    }
  } else {
    const std::set<std::string> words = saved_words(data);
    for (const std::string& word : acknowledged)
      EXPECT_TRUE(words.contains(word)) << "round " << round << ": word " << word;
  }
}

class SaveKill : public ::testing::TestWithParam<std::string> {};

TEST_P(SaveKill, NothingAcknowledgedIsLostAndTheNextStartLeavesNoLeftovers) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::string kind = GetParam();
  TempFolder home;
  const fs::path data = home.path() / "data";
  const fs::path reports = home.path() / "reports";
  fs::create_directories(home.path() / "runtime");
  fs::permissions(home.path() / "runtime", fs::perms::owner_all);
  fs::create_directories(reports);
  std::mt19937 random(std::random_device{}());
  std::set<std::string> acknowledged;
  std::map<fs::path, ino_t> left;
  // The last round's start is only the next start of the one before it.
  for (int round = 0; round <= kRounds; ++round) {
    const fs::path report = reports / ("round-" + std::to_string(round));
    ChildProgram program(home.path(), data, "SaveKillChild.*",
                         {std::string(kKindVariable) + "=" + kind,
                          std::string(kRoundVariable) + "=" + std::to_string(round),
                          std::string(kReportVariable) + "=" + report.string()});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(zv_test::wait_for_change(
        reports, [&] { return !report_lines(report).empty(); }, 120s))
        << "round " << round << ": the manager page did not come up";
    expect_no_leftovers(data, left, round);
    if (round == kRounds) break;
    zv_test::write_file(report.string() + ".go", "");
    // The kill falls on one of the first changes in the folder the saves write to, drawn at
    // random, so it lands inside a write as often as between two.
    const fs::path written = kind == "save" ? data : data / "books";
    int changes_left = std::uniform_int_distribution<int>(1, 12)(random);
    zv_test::wait_for_change(
        written, [&] { return --changes_left < 0; }, 60s);
    program.kill_now();
    const std::vector<std::string> lines = report_lines(report);
    acknowledged.insert(lines.begin() + 1, lines.end());
    expect_nothing_lost(data, kind, acknowledged, round);
    left = temporary_files(data);
    fs::remove_all(home.path() / "runtime" / "zorvane-icons");
  }
  // The rounds acknowledged something at all.
  EXPECT_FALSE(acknowledged.empty());
}

INSTANTIATE_TEST_SUITE_P(Rounds, SaveKill, ::testing::Values("import", "delete", "save"));

}  // namespace
}  // namespace zorvane::testing
