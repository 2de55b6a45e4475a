#pragma once
// books/: the bookshelf, the reader and the readers of book files.
//
// The records of imported books as books.json keeps them, the chapters file of each book, and
// the operations of import, deletion, patching and chapter lookup.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/books/book_text.hpp"
#include "zv_core/books/epub.hpp"
#include "zv_core/formats/read_result.hpp"

namespace zv_core::bookshelf {

struct ReadingPos {
  int64_t ch = 0;
  int64_t para = 0;
  int64_t seg = 0;
  bool operator==(const ReadingPos&) const = default;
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
  // The record's fields this program does not know, written back after its own as they were read.
  Json unknown = Json::object();
};

using book_text::Chapters;
// A book's chapters, shared; those of a large book are freed off whichever thread drops them last.
Chapters share_chapters(std::vector<book_text::BookChapter> chapters);

// One book's chapters, handed out shared so a reader keeps them when the slot is replaced.
struct ChaptersCache {
  std::mutex lock;
  std::string id;
  Chapters chapters;
};

// The shelf as the core holds it: books in import order, their folder of chapter files and the
// books.json store.
struct Bookshelf {
  std::filesystem::path folder;
  store::FileStore store;
  std::vector<Book> books;
  // Wall-clock time in epoch milliseconds; tests hand in their own.
  std::function<int64_t()> clock;
  ChaptersCache cache;
  bool changed = false;
  // books.json was read whole in the shelf's shape and every record in it loaded: the shelf
  // names every book the file names. A missing file proves nothing, for it may have been set
  // aside.
  bool every_book_known = false;
  // books.json's own fields beside "version" and "books" that this program does not know, kept.
  Json unknown = Json::object();
};

inline constexpr size_t kShelfLimit = 200;
// The version of books.json this program writes and reads whole.
inline constexpr int kBooksVersion = 1;
// Uploads and chosen files above this size are refused before they are read.
inline constexpr uint64_t kImportFileCap = 268435456;

// A book an import put on the shelf: its id, and "existed" for a book already there.
struct ShelvedBook {
  std::string id;
  std::optional<bool> existed;
};
using ImportOutcome = Result<ShelvedBook>;

void init_bookshelf(Bookshelf& shelf, const std::filesystem::path& data_folder);
// Reads books.json and keeps every acceptable record in order; a missing or bad file gives an
// empty shelf.
void load_books(Bookshelf& shelf, double load_time);
// One acceptable record, normalised; nothing when the element is not a usable book.
std::optional<Book> load_book(const Json& element, double load_time);
ReadingPos read_position(const Json* value);

Json book_json(const Book& book);
// books.json: {"version", "books"} in shelf order and then the file's fields it does not know,
// pretty, through the store's save procedure.
void save_books(store::FileStore& store, const std::vector<Book>& books, int64_t version,
                const Json& unknown = Json::object());
// The import result of a file that cannot be read at all: no bytes came.
Json unreadable_result();
Json import_result_json(const ImportOutcome& outcome);
// The failure of a file read in words: a worded one as it is, a system error in the shelf's words.
Error file_error(const Error& error);
Error too_large_error();

std::filesystem::path chapter_file_path(const std::filesystem::path& folder, const std::string& id);
// The mark an import leaves beside a book's chapters file until books.json names the book, and a
// deletion until the file is gone: the proof that a chapters file no book names is the program's
// own leftover.
std::filesystem::path unshelved_mark_path(const std::filesystem::path& folder,
                                          const std::string& id);
// At start, once the shelf has loaded and before any import: removes the temporary siblings of
// chapters files a kill cut short, and the chapters files whose mark shows their import never
// finished or their book was deleted. Only a books.json the shelf knows whole can tell that; any
// other shelf lets its marks go, since the books.json set aside may name their books. Every other
// chapters file no book names is kept and logged.
void remove_leftover_chapters(const Bookshelf& shelf);
// The chapters file text, compact, keys in the order title, paras, heads, handed to `put` in
// pieces of about a megabyte.
Result<void> write_chapters_file(const std::vector<book_text::BookChapter>& chapters,
                                 const store::PutBytes& put);

// A parsed book made ready for the shelf: its record (the id once its chapters file is
// written), its chapters, and whether that file was written.
struct PreparedBook {
  Book record;
  std::vector<book_text::BookChapter> chapters;
  Result<void> written;
};

// The three steps of an import. The first two touch no shelf and may run on any thread, since a
// large book takes seconds to measure and write; only the last needs the shelf.
PreparedBook prepare_book(epub::ParsedBook parsed, const std::string& file_name);
// Writes the chapters file under a new id.
void write_prepared_book(const std::filesystem::path& folder, PreparedBook& book);
// Adds the book, or answers the book already there or the shelf full, removing the written file.
ImportOutcome shelve_book(Bookshelf& shelf, PreparedBook book);
// Removes the written chapters file of a book that is not put on the shelf.
void discard_prepared_book(const std::filesystem::path& folder, const PreparedBook& book);
// All three at once.
ImportOutcome add_book(Bookshelf& shelf, epub::ParsedBook parsed, const std::string& file_name);
// Takes the record off the shelf and marks its chapters file, which stays until books.json
// without the record is on disk: a book is never named there without its text.
bool delete_book(Bookshelf& shelf, const std::string& id);
// Once books.json no longer names the book: removes its chapters file and the mark, unless a
// record of the same id is still on the shelf.
void remove_deleted_chapters(Bookshelf& shelf, const std::string& id);
bool update_book(Bookshelf& shelf, const std::string& id, const Json& patch);
// A book's chapters from its file, on any thread; nothing when they cannot be read (logged with
// the title).
Chapters read_chapters(const std::filesystem::path& folder, const std::string& id,
                       const std::string& title);
// The book's chapters when they are in memory.
Chapters cached_chapters(Bookshelf& shelf, const std::string& id);
void keep_chapters(Bookshelf& shelf, const std::string& id, Chapters chapters);
// From memory, or read from the file and kept.
Chapters load_chapters(Bookshelf& shelf, const std::string& id);
// Where a part of a chapter's text starts: a paragraph, and a byte of its text.
struct TextSpot {
  int64_t para = 0;
  int64_t byte = 0;
};
// The most text one part of a chapter carries, in bytes: a page takes a long chapter part by
// part, so that no answer, nor the page's copies of one, is ever as large as the chapter.
inline constexpr size_t kChapterPartBytes = size_t{1} << 20;
// {"title", "paras", "heads"} of one of the chapters, or null; on any thread, so that a long
// chapter's copy is made off the core. Given `from`, only its part of the text starting there:
// its first entry of "paras" continues that paragraph when from.byte is above 0, a paragraph is
// never cut inside a character or a ruby group, and "next" is where the next part starts
// ([para, byte]) or null after the last. `budget` (at least 8) counts text bytes, and a few for
// each paragraph.
Json get_chapter(const Chapters& chapters, int64_t index,
                 std::optional<TextSpot> from = std::nullopt, size_t budget = kChapterPartBytes);
std::vector<Book> books_by_recent(const Bookshelf& shelf);
const std::string& effective_lang(const Book& book);
const Book* find_book(const std::vector<Book>& books, const std::string& id);
void set_book_position(Bookshelf& shelf, const std::string& id, ReadingPos pos, double progress,
                       bool finished);

// The guessed speech language of a book from its declared language and a sample of its text.
std::string guess_book_lang(const std::vector<book_text::BookChapter>& chapters,
                            const std::string& declared);

}  // namespace zv_core::bookshelf
