// A book's chapters file is read whenever the book is opened; one nested far deeper than the
// program writes is refused as unreadable, and the file is left where it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "test_files.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace {

namespace fs = std::filesystem;
namespace bookshelf = zv_core::bookshelf;

TEST(DeepChapters, AChaptersFileNestedTooDeepIsNotReadAndStaysPut) {
  zv_test::TempFolder folder;
  std::string written;
  ASSERT_TRUE(
      bookshelf::write_chapters_file({{"One", {"a", "b"}, {0}}}, [&](std::string_view bytes) {
        written += bytes;
        return zv_core::Result<void>{};
      }));
  // The same file with its paragraphs nested 100,000 deep.
  const std::string too_deep = R"({"version":1,"chapters":[{"title":"One","paras":)" +
                               std::string(100'000, '[') + std::string(100'000, ']') +
                               R"(,"heads":[0]}]})";
  const struct {
    const char* name;
    std::string text;
    size_t chapters;
  } cases[] = {{"as written", written, 1}, {"nested too deep", too_deep, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zv_test::write_file(bookshelf::chapter_file_path(folder.path(), "b1"), c.text);
    const auto chapters = bookshelf::read_chapters(folder.path(), "b1", "Book");
    EXPECT_EQ(chapters ? chapters->size() : 0u, c.chapters);
    EXPECT_EQ(zv_test::read_file(bookshelf::chapter_file_path(folder.path(), "b1")), c.text);
  }
}

}  // namespace
