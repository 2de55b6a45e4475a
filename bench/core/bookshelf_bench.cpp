// Imports the generated book of the book-text benchmark end to end, from its bytes to the record
// on the shelf and its chapters file written, and compares it in the same run with reading the
// same bytes with read_epub alone (goal: ratio <= 1.5).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "generated_book.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/epub.hpp"
#include "zv_core/formats/zip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zv_core;

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Work>
double best_of(int runs, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_seconds();
    work();
    best = std::min(best, thread_seconds() - start);
  }
  return best;
}

}  // namespace

int main() {
  const zv_bench::GeneratedBook book = zv_bench::generate_book();
  const double read = best_of(5, [&] {
    auto opened = formats::open_zip(book.bytes);
    auto parsed = epub::read_epub(*opened);
    if (!parsed) std::abort();
  });
  const fs::path folder =
      fs::temp_directory_path() / ("zv-shelf-bench-" + std::to_string(getpid()));
  int run = 0;
  const double import = best_of(5, [&] {
    bookshelf::Bookshelf shelf;
    bookshelf::init_bookshelf(shelf, folder / std::to_string(run++));
    auto opened = formats::open_zip(book.bytes);
    auto parsed = epub::read_epub(*opened);
    const auto outcome = bookshelf::add_book(shelf, std::move(*parsed), "book.epub");
    if (!outcome) std::abort();
    bookshelf::save_books(shelf.store, shelf.books, 1);
  });
  fs::remove_all(folder);
  std::printf(
      "book: %.1f MB; read_epub alone: %.3f s; import to the shelf: %.3f s; ratio %.2f "
      "(goal <= 1.5)\n",
      static_cast<double>(book.bytes.size()) / 1e6, read, import, import / read);
  return 0;
}
