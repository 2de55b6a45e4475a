// The bookshelf's files as the program finds them at start and when a book is opened: books.json
// loaded, the start-up clean-up deciding which chapters files are its own leftovers, then each
// book's chapters file read and cut into the parts a page takes. The input holds books.json, one
// chapters file and a few bytes that steer the cutting. Beside any crash or sanitizer report, a
// finding is a chapters file of a book on the shelf that the clean-up removed, and a cut that does
// not move forward.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.hpp"
#include "test_files.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace {

namespace fs = std::filesystem;
namespace bookshelf = zv_core::bookshelf;
using zv_core::Json;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "[fuzz] %s\n", what);
  std::abort();
}

// Every part of one chapter in turn, as a page asks for them, from the first part on.
void cut_into_parts(const bookshelf::Chapters& chapters, int64_t index, size_t budget) {
  std::optional<bookshelf::TextSpot> from = bookshelf::TextSpot{};
  for (int parts = 0; from && parts < 64; ++parts) {
    const Json part = bookshelf::get_chapter(chapters, index, from, budget);
    const Json* next = zv_core::js::member(part, "next");
    if (next == nullptr || !next->is_array() || next->size() != 2) return;
    const bookshelf::TextSpot spot{(*next)[0].get<int64_t>(), (*next)[1].get<int64_t>()};
    if (spot.para < from->para || (spot.para == from->para && spot.byte <= from->byte))
      finding("a chapter part that does not move forward");
    from = spot;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> pieces = zv_fuzz::split_pieces(bytes, 3);
  static const zv_test::TempFolder temporary;
  const fs::path& folder = temporary.path();
  fs::remove_all(folder);
  fs::create_directories(folder / "books");
  zv_test::write_file(folder / "books.json", pieces[0]);

  bookshelf::Bookshelf shelf;
  shelf.clock = [] { return int64_t{1'700'000'000'000}; };
  bookshelf::init_bookshelf(shelf, folder);
  bookshelf::load_books(shelf, 1'700'000'000'000.0);
  // The chapters file belongs to the first book on the shelf, and a second copy to no book;
  // neither has the mark of an unfinished import, so the clean-up may remove neither.
  const std::string id = shelf.books.empty() ? "b1" : shelf.books.front().id;
  std::vector<fs::path> kept;
  for (const std::string& owner : {id, std::string("unnamed")}) {
    const fs::path path = bookshelf::chapter_file_path(shelf.folder, owner);
    zv_test::write_file(path, pieces[1]);
    // An id too long for a file name gives no file to keep.
    std::error_code error;
    if (fs::exists(path, error)) kept.push_back(path);
  }
  bookshelf::remove_leftover_chapters(shelf);
  for (const fs::path& path : kept) {
    std::error_code error;
    if (!fs::exists(path, error))
      finding("the clean-up removed a chapters file it cannot prove a leftover");
  }

  const bookshelf::Chapters chapters = bookshelf::read_chapters(shelf.folder, id, "fuzz");
  if (!chapters) return 0;
  // The steering bytes: the budget of a part, and the spot of one part asked for directly.
  const std::string_view steer = pieces[2];
  const auto byte_at = [&](size_t at) -> size_t {
    return at < steer.size() ? static_cast<unsigned char>(steer[at]) : 0;
  };
  const size_t budget = 8 + byte_at(0) * 16;
  for (int64_t index = -1; index <= static_cast<int64_t>(chapters->size()) && index < 8; ++index) {
    static_cast<void>(bookshelf::get_chapter(chapters, index));
    cut_into_parts(chapters, index, budget);
    static_cast<void>(bookshelf::get_chapter(
        chapters, index,
        bookshelf::TextSpot{static_cast<int64_t>(byte_at(1)) - 1, static_cast<int64_t>(byte_at(2))},
        budget));
  }
  static_cast<void>(bookshelf::guess_book_lang(*chapters, shelf.books.empty() ? "" : "ja"));
  return 0;
}
