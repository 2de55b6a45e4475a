/*
 * Checks how books pass between memory and a JSON file: the exact text written, the repair of odd
 * field values on loading, and the care taken with files of a higher version. The file tests share
 * a fixture that gives each one its own temporary folder, and they save through its store. Where a
 * test loads as well, it points a Bookshelf at that same folder, so both sides work on one
 * books.json. Expected JSON is compared in compact form, which fixes keys and values but not
 * layout.
 */
#include "zv_core/books/bookshelf.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"

namespace {

using zv_test::read_file;

namespace fs = std::filesystem;
namespace bookshelf = zv_core::bookshelf;
namespace json = zv_core::json;
namespace store = zv_core::store;
using zv_core::Json;

class BooksFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that
    // outlives the call; a temporary or a literal would not do.
    std::string pattern = (fs::temp_directory_path() / "zv-books-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    store_ = store::make_store(folder_ / "books.json", true);
    store::mark_dirty(store_, store::Millis(400), store::Clock::now());
  }
  // Removes the whole folder, so extra files such as a books.v3.json copy go with it.
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  store::FileStore store_;
};

TEST_F(BooksFile, AnEmptyShelfIsFourLinesWithoutATrailingLineFeed) {
  bookshelf::save_books(store_, {}, 1);
  EXPECT_EQ(read_file(store_.path), "{\n  \"version\": 1,\n  \"books\": []\n}");
}

// Parsing and compacting again can still show key order because Json keeps keys as read. The times
// are doubles, yet 1700000000123.0 has to appear as plain digits. lang is left unset and comes out
// as "auto".
TEST_F(BooksFile, ABookIsWrittenInKeyOrderWithWholeTimesAsIntegers) {
  bookshelf::Book book;
  book.id = "b1";
  book.title = "Title \"quoted\"";
  book.author = "A";
  book.guess = "en-US";
  book.added_at = 1700000000123.0;
  book.read_at = 0;
  book.chars = 42;
  book.chapters = {{"One", 3, 40}};
  book.pos = {1, 2, 3};
  book.progress = 0.25;
  bookshelf::save_books(store_, {book}, 1);
  const Json written = Json::parse(read_file(store_.path));
  EXPECT_EQ(json::to_compact(written["books"][0]),
            R"({"id":"b1","title":"Title \"quoted\"","author":"A","lang":"auto","guess":"en-US",)"
            R"("addedAt":1700000000123,"readAt":0,"chars":42,)"
            R"("chapters":[{"title":"One","paras":3,"chars":40}],)"
            R"("pos":{"ch":1,"para":2,"seg":3},"progress":0.25,"finished":false})");
}

TEST(ImportResultJson, WritesExistedOnlyForABookAlreadyThere) {
  // An outcome holds either a shelved book or an Error, and the "ok" value follows from which. An
  // empty existed leaves its key out altogether instead of writing null.
  bookshelf::ImportOutcome fresh = bookshelf::ShelvedBook{"id1", std::nullopt};
  EXPECT_EQ(json::to_compact(bookshelf::import_result_json(fresh)), R"({"ok":true,"id":"id1"})");
  fresh->existed = true;
  EXPECT_EQ(json::to_compact(bookshelf::import_result_json(fresh)),
            R"({"ok":true,"id":"id1","existed":true})");
  const bookshelf::ImportOutcome failed = zv_core::Error{"full", "m"};
  EXPECT_EQ(json::to_compact(bookshelf::import_result_json(failed)),
            R"({"ok":false,"reason":"full","message":"m"})");
}

}  // namespace

namespace {

TEST(LoadBook, NormalisesEachFieldAndSkipsRecordsWithoutAUsableId) {
  const double load_time = 1700000000000.0;
  // Each value breaks a different rule: wrong types fall back to a default, numeric text is read
  // as a number ("12" gives 12), negatives become 0, 2.9 is cut to 2, and progress 1.5 is capped
  // at 1. An addedAt of 0 is replaced by the load time.
  const auto book = bookshelf::load_book(Json::parse(R"({
      "id": "ok_id-1", "title": "  ", "author": 5, "lang": "xx", "guess": "auto",
      "addedAt": 0, "readAt": "12", "chars": -4,
      "chapters": [{"title": "Ch", "paras": "3", "chars": -1}, 7],
      "pos": {"ch": 2.9, "para": -1}, "progress": 1.5, "finished": 1})"),
                                         load_time);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "未命名的书");
  EXPECT_EQ(book->author, "");
  EXPECT_EQ(book->lang, "auto");
  EXPECT_EQ(book->guess, "zh-CN");
  EXPECT_EQ(book->added_at, load_time);
  EXPECT_EQ(book->read_at, 12);
  EXPECT_EQ(book->chars, 0u);
  // The bare 7 is kept as a chapter with an empty title instead of being dropped, so the entries
  // after such a value would keep their index.
  ASSERT_EQ(book->chapters.size(), 2u);
  EXPECT_EQ(book->chapters[0].paras, 3u);
  EXPECT_EQ(book->chapters[0].chars, 0u);
  EXPECT_EQ(book->chapters[1].title, "");
  EXPECT_EQ(book->pos.ch, 2);
  EXPECT_EQ(book->pos.para, 0);
  EXPECT_EQ(book->progress, 1.0);
  // The number 1 does not count as true here.
  EXPECT_FALSE(book->finished);

  for (const char* bad : {R"({"id": "a b"})", R"({"id": ""})", R"({"id": 5})", R"([1])", "null"}) {
    EXPECT_FALSE(bookshelf::load_book(Json::parse(bad), load_time)) << bad;
  }
}

TEST_F(BooksFile, SavedBooksLoadBackUnchanged) {
  bookshelf::Book book;
  book.id = "b1";
  book.title = "T";
  book.lang = "ja-JP";
  book.guess = "ja-JP";
  book.added_at = 1700000000000.0;
  book.read_at = 1700000000500.0;
  book.chapters = {{"A", 1, 2}};
  book.pos = {0, 1, 2};
  book.progress = 0.5;
  book.finished = true;
  bookshelf::save_books(store_, {book}, 1);
  bookshelf::Bookshelf shelf;
  bookshelf::init_bookshelf(shelf, folder_);
  bookshelf::load_books(shelf, 1.0);
  ASSERT_EQ(shelf.books.size(), 1u);
  // Comparing the JSON of both books covers every field that book_json writes in one check. It
  // would also fail if the 1.0 given to load_books replaced the stored added_at.
  EXPECT_EQ(json::to_compact(bookshelf::book_json(shelf.books[0])),
            json::to_compact(bookshelf::book_json(book)));
}

}  // namespace

namespace {

// books.json written by a newer program: loaded, changed and saved, the file keeps the fields
// and record fields this program does not know, and a copy of it as it was is kept, made once
// and told once; a file of this program's own version is not copied.
TEST_F(BooksFile, ANewerFileIsCopiedAsItWasAndItsUnknownFieldsOutliveASave) {
  const std::string newer =
      R"({"version": 3, "generator": "Zorvane 9", "shelves": [{"name": "S", "books": ["b1"]}],)"
      R"( "books": [{"id": "b1", "title": "One", "rating": 5, "tags": ["x"]},)"
      R"( {"id": "b2", "title": "Two"}]})";
  zv_test::write_file(store_.path, newer);
  // Taking the list also empties it, and it belongs to no single store, so this clears earlier
  // notices that would upset the count below.
  store::take_set_aside_files();
  bookshelf::Bookshelf shelf;
  bookshelf::init_bookshelf(shelf, folder_);
  bookshelf::load_books(shelf, 0);
  ASSERT_EQ(shelf.books.size(), 2u);
  const fs::path copy = folder_ / "books.v3.json";
  EXPECT_EQ(read_file(copy), newer);
  const auto told = store::take_set_aside_files();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].name, "books.json");
  EXPECT_EQ(told[0].kept_as, "books.v3.json");
  EXPECT_TRUE(told[0].newer);

  ASSERT_TRUE(bookshelf::delete_book(shelf, "b2"));
  // The top-level fields that were not understood travel in shelf.unknown; the version written is
  // this program's own, so 3 becomes 1.
  bookshelf::save_books(shelf.store, shelf.books, bookshelf::kBooksVersion, shelf.unknown);
  const Json written = Json::parse(read_file(store_.path));
  EXPECT_EQ(written["version"], 1);
  EXPECT_EQ(json::to_compact(written["generator"]), R"("Zorvane 9")");
  EXPECT_EQ(json::to_compact(written["shelves"]), R"([{"name":"S","books":["b1"]}])");
  ASSERT_EQ(written["books"].size(), 1u);
  EXPECT_EQ(written["books"][0]["rating"], 5);
  EXPECT_EQ(json::to_compact(written["books"][0]["tags"]), R"(["x"])");
  EXPECT_EQ(written["books"][0]["title"], "One");

  // Loaded again (now version 1) and once more from a newer file: the first copy stands.
  zv_test::write_file(store_.path, R"({"version": 3, "books": []})");
  bookshelf::load_books(shelf, 0);
  EXPECT_EQ(read_file(copy), newer);
  EXPECT_TRUE(store::take_set_aside_files().empty());
  // A file with no version field is treated like one of version 1.
  for (const char* own : {R"({"version": 1, "books": []})", R"({"books": []})"}) {
    // The earlier copy must go first, or the check that none exists would fail whatever load_books
    // did.
    fs::remove(copy);
    zv_test::write_file(store_.path, own);
    bookshelf::load_books(shelf, 0);
    EXPECT_FALSE(fs::exists(copy)) << own;
    EXPECT_TRUE(store::take_set_aside_files().empty()) << own;
  }
}

}  // namespace
