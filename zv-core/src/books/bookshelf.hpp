#pragma once
// books/: the bookshelf, the reader and the readers of book files.
//
// The records of imported books as books.json keeps them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/store.hpp"

namespace zv_core::bookshelf {

struct ReadingPos {
  int64_t ch = 0;
  int64_t para = 0;
  int64_t seg = 0;
};

struct ChapterSummary {
  std::string title;
  uint32_t paras = 0;
  uint32_t chars = 0;
};

struct Book {
  std::string id;
  std::string title;
  std::string author;
  std::string lang = "auto";
  std::string guess = "zh-CN";
  double added_at = 0;
  double read_at = 0;
  uint32_t chars = 0;
  std::vector<ChapterSummary> chapters;
  ReadingPos pos;
  double progress = 0;
  bool finished = false;
};

// The shelf as the core holds it: books in import order, their folder of chapter files and the
// books.json store.
struct Bookshelf {
  std::filesystem::path folder;
  store::FileStore store;
  std::vector<Book> books;
  bool changed = false;
};

void init_bookshelf(Bookshelf& shelf, const std::filesystem::path& data_folder);
// Reads books.json and keeps every acceptable record in order; a missing or bad file gives an
// empty shelf.
void load_books(Bookshelf& shelf, double load_time);
// One acceptable record, normalised; nothing when the element is not a usable book.
std::optional<Book> load_book(const Json& element, double load_time);
ReadingPos read_position(const Json* value);

Json book_json(const Book& book);
// books.json: {"version", "books"} in shelf order, pretty, through the store's save procedure.
void save_books(store::FileStore& store, const std::vector<Book>& books, int64_t version);
// Adds "existed" to an import result: the flag, or null when the result carries none.
void put_existed_field(Json& result, std::optional<bool> existed);
// The import result of a file that cannot be read at all: no bytes came, or no reader is built.
Json unreadable_result();

}  // namespace zv_core::bookshelf
