/*
 * Runs book imports on a test core and checks the answer, the shelf and the files left on disk. A
 * book comes in as a chosen path, through the tray's named action with a scripted file dialog, or
 * as uploaded bytes answered through a reply slot. A test starts the import, pumps the core's loop
 * until the answer has arrived, and checks the state only then. The callbacks write into the
 * test's locals by reference, so the pumping has to come before those locals go out of scope.
 */
#include "books/import.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "books/import_dialog.hpp"
#include "conductor/actions.hpp"
#include "core_fixture.hpp"
#include "epub_writer.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using zv_core::Json;

fs::path fixture(const std::string& name) {
  return fs::path(ZV_SOURCE_DIR) / "tests/fixtures/epub" / name;
}

class BookImport : public CoreFixture {
 protected:
  // The book is read on a thread of its own: its result comes back through the channel. It is
  // read as the manager's page gets it.
  Json choose(std::optional<fs::path> path) {
    // The callback below writes here by reference, so this function must not return before the
    // pump has seen the answer.
    std::optional<Json> result;
    books::import_chosen_book(*state, std::move(path),
                              [&](core::CoreState&, const books::ChosenImport& chosen) {
                                result = books::chosen_import_json(chosen);
                              });
    pump_until([&] { return result.has_value(); });
    // A wait that ends without an answer gives a null Json instead of dereferencing an empty
    // optional.
    return result.value_or(Json());
  }
};

TEST_F(BookImport, AChosenFileIsAddedOnceAndItsChaptersWritten) {
  const Json first = choose(fixture("english-epub2.epub"));
  ASSERT_EQ(first["ok"], true) << zv_core::json::to_compact(first);
  // The key is left out for a new book, not set to false; a client has to test for its presence.
  EXPECT_FALSE(first.contains("existed"));
  const std::string id = first["id"].get<std::string>();
  EXPECT_TRUE(fs::exists(zv_core::bookshelf::chapter_file_path(state->bookshelf.folder, id)));
  EXPECT_FALSE(state->bookshelf.changed) << "the change was taken and refreshed";
  const Json again = choose(fixture("english-epub2.epub"));
  // The whole object is compared: a repeat gives back the first import's id and carries no further
  // keys.
  EXPECT_EQ(again, (Json{{"ok", true}, {"id", id}, {"existed", true}}));
  EXPECT_EQ(state->bookshelf.books.size(), 1u);
}

TEST_F(BookImport, AnUnpackedFolderReadsLikeTheZippedBook) {
  // A directory whose name ends in .epub, as a chosen path may also be.
  const fs::path unpacked = folder.path() / "Unpacked.epub";
  fs::create_directories(unpacked);
  // Needs an unzip program on the PATH. The cd puts the book's files at the root of the folder,
  // and the && turns a failed cd into a nonzero status, so the test stops here and not at a
  // confusing import error.
  ASSERT_EQ(std::system(("cd '" + unpacked.string() + "' && unzip -q '" +
                         fixture("ruby-ja.epub").string() + "'")
                            .c_str()),
            0);
  const Json result = choose(unpacked);
  ASSERT_EQ(result["ok"], true) << zv_core::json::to_compact(result);
  // The zipped file comes second on purpose: "existed" can only be true if both forms are
  // recognised as one book.
  const Json zipped = choose(fixture("ruby-ja.epub"));
  EXPECT_EQ(zipped["existed"], true) << "the same book, whichever way it came";
}

TEST_F(BookImport, FailuresAnswerOnceAndAddNothing) {
  struct Case {
    std::optional<fs::path> path;
    const char* reason;
  };
  zv_test::write_file(folder.path() / "notes.epub", "plain text, not a zip");
  // Nothing chosen, a path that was never created, and a file that exists but is no zip: each has
  // its own reason, so a caller can tell a cancel from a failure.
  const Case cases[] = {
      {std::nullopt, "canceled"},
      {folder.path() / "gone.epub", "broken"},
      {folder.path() / "notes.epub", "not-epub"},
  };
  for (const Case& c : cases) {
    const Json result = choose(c.path);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["reason"], c.reason) << zv_core::json::to_compact(result);
  }
  EXPECT_EQ(choose(folder.path() / "gone.epub")["message"], "找不到这个文件。");
  // Checked after all four attempts, so a book left behind by any one of them would show.
  EXPECT_TRUE(state->bookshelf.books.empty());
}

// The tray's import: the book's page on success, the reason in a message on failure, nothing
// at all on cancel.
TEST_F(BookImport, TheTraysImportOpensTheBookOrSaysWhyNot) {
  // A null message means the wording is not pinned; a failure must then still show some text that
  // is not empty.
  struct Case {
    std::optional<fs::path> chosen;
    bool opens_the_book;
    const char* message;
  };
  zv_test::write_file(folder.path() / "notes.epub", "plain text, not a zip");
  const Case cases[] = {
      {fixture("english-epub2.epub"), true, nullptr},
      {folder.path() / "gone.epub", false, "找不到这个文件。"},
      {folder.path() / "notes.epub", false, nullptr},
      {std::nullopt, false, nullptr},
  };
  // The cases share one state: the book added by the first stays on the shelf for the rest, which
  // is why the growth is measured against books_before.
  for (const Case& c : cases) {
    // Atomic, so the dialog callback may set it from another thread while the pump's condition
    // reads it.
    std::atomic<bool> asked{false};
    state->desktop.open_dialog = [&](const shell::FileDialogSpec&) {
      asked = true;
      return c.chosen;
    };
    std::vector<std::pair<std::string, std::string>> shown;
    state->desktop.show_message = [&](const std::string& title, const std::string& text,
                                      const std::string&) { shown.emplace_back(title, text); };
    // The first case leaves its book's view here. Without the reset the failing cases would end
    // their wait at once and see a view they never asked for.
    state->pending_manager_view.reset();
    const size_t books_before = state->bookshelf.books.size();
    conductor::run_named_action(*state, "importBook");
    // A cancel ends at once; a book read ends on the shelf or in a message.
    pump_until([&] {
      // For a cancel the dialog having been asked is enough. For gone.epub the wait goes on until
      // a message is shown, and for a good book until a view is pending.
      return asked && (!c.chosen || state->pending_manager_view.has_value() || !shown.empty());
    });
    // Anything the cancel would wrongly do is queued by now: one more turn of the loop runs it.
    bool turned = false;
    state->tx.post_job(ipc::Job([&](core::CoreState&) { turned = true; }));
    pump_until([&] { return turned; });
    const std::string where = c.chosen ? c.chosen->filename().string() : "cancel";
    if (c.opens_the_book) {
      ASSERT_EQ(state->bookshelf.books.size(), books_before + 1) << where;
      // The new book is expected at the back of the shelf, and the view names it by id.
      EXPECT_EQ(state->pending_manager_view, "book:" + state->bookshelf.books.back().id) << where;
      EXPECT_TRUE(shown.empty()) << where;
    } else if (c.chosen) {
      EXPECT_FALSE(state->pending_manager_view.has_value()) << where;
      // Exactly one message: a failure reported twice would be caught here.
      ASSERT_EQ(shown.size(), 1u) << where;
      EXPECT_EQ(shown[0].first, "这本书导入不了");
      EXPECT_FALSE(shown[0].second.empty()) << where;
      if (c.message) {
        EXPECT_EQ(shown[0].second, c.message);
      }
    } else {
      EXPECT_FALSE(state->pending_manager_view.has_value());
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST_F(BookImport, UploadsAnswerThroughTheReplySlot) {
  struct Case {
    std::optional<std::string> bytes;
    const char* answer;
  };
  // The answers are matched as substrings. The failures are spelled out whole, while the success
  // gives only its "ok" part because the id is not known beforehand.
  const Case cases[] = {
      {std::nullopt, R"({"ok":false,"reason":"unreadable","message":"读不了这个文件。"})"},
      {std::string(), R"({"ok":false,"reason":"unreadable","message":"读不了这个文件。"})"},
      {zv_test::read_file(fixture("english-epub2.epub")), R"("ok":true)"},
  };
  for (const Case& c : cases) {
    std::optional<ipc::ReplyResult> answer;
    std::optional<ipc::ReplySlot> slot(
        ipc::ReplySlot([&](ipc::ReplyResult result) { answer = std::move(result); }));
    books::import_book_job(*state, "x.epub", c.bytes, std::move(slot));
    pump_until([&] { return answer.has_value(); });
    // A refused import is still an ok reply. The refusal is in the payload's own "ok" field, so
    // both levels have to be looked at.
    ASSERT_TRUE(answer->ok());
    const std::string text = zv_core::json::to_compact(std::get<Json>(**answer));
    EXPECT_NE(text.find(c.answer), std::string::npos) << text;
  }
  // Only the last case adds a book; the two unreadable uploads leave the shelf as it was.
  EXPECT_EQ(state->bookshelf.books.size(), 1u);
}

// The page shows the book on the shelf once answered: by then books.json names it, beside its
// chapters file.
TEST_F(BookImport, AnImportedBookIsOnDiskWhenTheAnswerComes) {
  std::optional<ipc::ReplyResult> answer;
  books::import_book_job(
      *state, "x.epub", zv_test::read_file(fixture("english-epub2.epub")),
      ipc::ReplySlot([&](ipc::ReplyResult result) { answer = std::move(result); }));
  pump_until([&] { return answer.has_value(); });
  ASSERT_TRUE(answer->ok());
  const std::string id = std::get<Json>(**answer).value("id", "");
  ASSERT_FALSE(id.empty()) << zv_core::json::to_compact(std::get<Json>(**answer));
  // Nothing is pumped between the answer and this read, so a save queued to run after the reply
  // would fail the test.
  const auto on_disk = zv_core::store::load_json(state->bookshelf.store.path);
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ((*on_disk)["books"][0]["id"], id);
  EXPECT_TRUE(fs::exists(zv_core::bookshelf::chapter_file_path(state->bookshelf.folder, id)));
}

// A book of three hundred thousand one-letter paragraphs, each its own element: little to
// unpack, much to parse.
std::string tiny_paragraph_book() {
  // Three chapters of 100,000 paragraphs each. The letter differs by chapter, 'a', 'b' and 'c', so
  // that swapped or merged chapters show up when the book is read back.
  zv_test::EpubBook book{"Tiny", "en", {}, true};
  for (int c = 0; c < 3; ++c) {
    zv_test::EpubChapter chapter{"Part " + std::to_string(c + 1), {}};
    chapter.paragraphs.assign(100000, std::string(1, static_cast<char>('a' + c)));
    book.chapters.push_back(std::move(chapter));
  }
  return zv_test::epub_of(book);
}

// A request that comes after the book is handed over is answered before the book is on the
// shelf: the core goes on while the book is read. The book then opens as it was written.
TEST_F(BookImport, TheCoreAnswersWhileABookIsRead) {
  std::vector<std::string> answered;
  std::optional<ipc::ReplyResult> imported;
  // The order of the two calls matters: the book is handed over first and the request posted
  // second, yet the request must be answered first. An import that read the book on the core would
  // record "import" before "request".
  books::import_book_job(*state, "tiny.epub", tiny_paragraph_book(),
                         ipc::ReplySlot([&](ipc::ReplyResult result) {
                           answered.push_back("import");
                           imported = std::move(result);
                         }));
  state->tx.post_job(ipc::Job([&](core::CoreState&) { answered.push_back("request"); }));
  pump_until([&] { return imported.has_value(); });
  EXPECT_EQ(answered, (std::vector<std::string>{"request", "import"}));
  ASSERT_TRUE(imported->ok());
  const Json& result = std::get<Json>(**imported);
  ASSERT_EQ(result["ok"], true) << zv_core::json::to_compact(result);

  const auto chapters =
      zv_core::bookshelf::load_chapters(state->bookshelf, result["id"].get<std::string>());
  ASSERT_TRUE(chapters);
  ASSERT_EQ(chapters->size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    const auto& paras = (*chapters)[c].paras;
    // Paragraph 0 is the chapter title, so the written text begins at index 1 and the count is
    // 100,000 + 1.
    ASSERT_EQ(paras.size(), 100001u) << "the title and every paragraph";
    EXPECT_EQ(paras[1], std::string(1, static_cast<char>('a' + c)));
    EXPECT_EQ(paras.back(), paras[1]);
  }
  // Titles count as text: "Part 1" is six characters with its space, so three chapters give
  // 300,000 + 18 = 300,018.
  EXPECT_EQ(state->bookshelf.books.at(0).chars, 300000u + 3 * 6);
}

}  // namespace
}  // namespace zorvane::testing
