/*
 * Checks what save_books puts on disk and what put_existed_field puts in a JSON object. The tests
 * on the BooksFile fixture each get a new temporary folder and a store for books.json inside it
 * that is already marked dirty. They save through that store and then read the file back, so the
 * expectations are about the written file and not about objects in memory.
 */
#include "bookshelf.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace bookshelf = zv_core::bookshelf;
namespace store = zv_core::store;
using zv_core::Json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class BooksFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to be
    // a writable string.
    std::string pattern = (fs::temp_directory_path() / "zv-books-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    store_ = store::make_store(folder_ / "books.json", true);
    store::mark_dirty(store_, store::Millis(400), store::Clock::now());
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  store::FileStore store_;
};

TEST_F(BooksFile, AnEmptyShelfIsFourLinesWithoutATrailingLineFeed) {
  bookshelf::save_books(store_, {}, 1);
  EXPECT_EQ(read_file(store_.path), "{\n  \"version\": 1,\n  \"books\": []\n}");
}

TEST_F(BooksFile, ABookIsWrittenInKeyOrderWithWholeTimesAsIntegers) {
  bookshelf::Book book;
  book.id = "b1";
  book.title = "Title \"quoted\"";
  book.author = "A";
  book.guess = "en-US";
  // A double with no fraction has to be written as 1700000000123, without a decimal point or an
  // exponent.
  book.added_at = 1700000000123.0;
  book.read_at = 0;
  book.chars = 42;
  book.chapters = {{"One", 3, 40}};
  book.pos = {1, 2, 3};
  book.progress = 0.25;
  bookshelf::save_books(store_, {book}, 1);
  // Parsing and reprinting compactly takes indentation out of the comparison. Key order still
  // counts.
  const Json written = Json::parse(read_file(store_.path));
  EXPECT_EQ(store::to_compact(written["books"][0]),
            R"({"id":"b1","title":"Title \"quoted\"","author":"A","lang":"auto","guess":"en-US",)"
            R"("addedAt":1700000000123,"readAt":0,"chars":42,)"
            R"("chapters":[{"title":"One","paras":3,"chars":40}],)"
            R"("pos":{"ch":1,"para":2,"seg":3},"progress":0.25,"finished":false})");
}

TEST(PutExistedField, WritesTheFlagOrNull) {
  Json result = Json::object();
  bookshelf::put_existed_field(result, true);
  EXPECT_EQ(result["existed"], true);
  // The same object is used again, so null here shows that the earlier true was replaced.
  bookshelf::put_existed_field(result, std::nullopt);
  EXPECT_TRUE(result["existed"].is_null());
}

}  // namespace
