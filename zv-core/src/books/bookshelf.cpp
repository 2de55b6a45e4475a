/*
 * Turns book records into JSON and back, so that whatever was stored comes in normalised and goes
 * out in one fixed shape. init_bookshelf sets the paths first, because load_books reads from the
 * store's path. Loading passes each array element through load_book, which rejects it only for a
 * bad id and otherwise replaces unusable fields with defaults. Saving runs the other way, with
 * book_json building each record under the same keys that load_book looks up, so a key changed on
 * one side must change on the other.
 */
#include "books/bookshelf.hpp"

#include <algorithm>

#include "base/js.hpp"
#include "books/reader.hpp"
#include "vocab/library.hpp"

namespace zv_core::bookshelf {
namespace {

constexpr size_t kTitleCap = 200;
constexpr size_t kAuthorCap = 120;
constexpr size_t kChapterTitleCap = 80;

// Accepts a non-empty string of ASCII letters, digits, "_" and "-", so "bk_01-a" passes while
// "a/b" and "a.b" fail.
bool is_book_id(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& id = value->get_ref<const std::string&>();
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

uint32_t non_negative_int(const Json* value) {
  // The clamp must come before the cast: -1 would otherwise wrap to 4294967295.
  return static_cast<uint32_t>(std::max<int32_t>(0, js::number_to_int32(value)));
}

std::string speech_lang_or(const Json* value, const std::string& fallback, bool allow_auto) {
  if (value == nullptr || !value->is_string()) return fallback;
  const auto& lang = value->get_ref<const std::string&>();
  // "auto" needs its own test because a caller may need a definite language even where "auto"
  // would be acceptable elsewhere.
  if (!library::is_speech_lang(lang) || (!allow_auto && lang == "auto")) return fallback;
  return lang;
}

std::vector<ChapterSummary> read_chapters(const Json* value) {
  std::vector<ChapterSummary> chapters;
  if (value == nullptr || !value->is_array()) return chapters;
  for (const auto& element : *value) {
    // A malformed element still takes its slot, so later chapters keep their indices.
    chapters.push_back({js::string_field(js::member(element, "title"), kChapterTitleCap),
                        non_negative_int(js::member(element, "paras")),
                        non_negative_int(js::member(element, "chars"))});
  }
  return chapters;
}

}  // namespace

void init_bookshelf(Bookshelf& shelf, const std::filesystem::path& data_folder) {
  shelf.folder = data_folder / "books";
  shelf.store = store::make_store(data_folder / "books.json", true);
}

void load_books(Bookshelf& shelf, double load_time) {
  // Clearing first means a reload replaces the shelf instead of appending to it, and a failed read
  // leaves it empty.
  shelf.books.clear();
  const auto file = store::load_json(shelf.store.path);
  if (file) {
    if (const Json* list = js::member(*file, "books"); list != nullptr && list->is_array()) {
      for (const auto& element : *list) {
        // Rejected elements are skipped without stopping the loop; ids are not compared, so
        // duplicates all stay.
        if (auto book = load_book(element, load_time)) shelf.books.push_back(std::move(*book));
      }
    }
  }
  // The shelf now mirrors what was read, so earlier unsaved changes no longer count.
  shelf.changed = false;
}

std::optional<Book> load_book(const Json& element, double load_time) {
  const Json* id = js::member(element, "id");
  if (!is_book_id(id)) return std::nullopt;
  Book book;
  book.id = id->get<std::string>();
  book.title = js::string_field(js::member(element, "title"), kTitleCap);
  // The placeholder becomes the book's real title, and the next save writes it out.
  if (book.title.empty()) book.title = "未命名的书";
  book.author = js::string_field(js::member(element, "author"), kAuthorCap);
  book.lang = speech_lang_or(js::member(element, "lang"), "auto", true);
  // Unlike lang, guess may not be "auto", so it always names a definite language or falls back to
  // "zh-CN".
  book.guess = speech_lang_or(js::member(element, "guess"), "zh-CN", false);
  const auto added = js::is_finite_number(js::member(element, "addedAt"));
  // Zero counts as missing, so every record without a usable time gets the same load_time.
  book.added_at = added && *added != 0 ? *added : load_time;
  book.read_at = js::is_finite_number(js::member(element, "readAt")).value_or(0);
  book.chars = non_negative_int(js::member(element, "chars"));
  book.chapters = read_chapters(js::member(element, "chapters"));
  book.pos = read_position(js::member(element, "pos"));
  book.progress =
      std::clamp(js::is_finite_number(js::member(element, "progress")).value_or(0), 0.0, 1.0);
  const Json* finished = js::member(element, "finished");
  // Only a JSON true counts; 1 or "true" reads as false.
  book.finished = finished != nullptr && finished->is_boolean() && finished->get<bool>();
  return book;
}

ReadingPos read_position(const Json* value) {
  if (value == nullptr || !value->is_object()) return {};
  const auto part = [&](const char* key) {
    // Each part is clamped separately, so {"ch": 4, "para": -2} keeps chapter 4 and resets only
    // the paragraph to 0.
    return static_cast<int64_t>(std::max<int32_t>(0, js::number_to_int32(js::member(*value, key))));
  };
  return {part("ch"), part("para"), part("seg")};
}

Json book_json(const Book& book) {
  Json chapters = Json::array();
  for (const auto& chapter : book.chapters) {
    Json summary = Json::object();
    summary["title"] = chapter.title;
    summary["paras"] = chapter.paras;
    summary["chars"] = chapter.chars;
    chapters.push_back(std::move(summary));
  }
  Json record = Json::object();
  record["id"] = book.id;
  record["title"] = book.title;
  record["author"] = book.author;
  record["lang"] = book.lang;
  record["guess"] = book.guess;
  record["addedAt"] = store::number_value(book.added_at);
  record["readAt"] = store::number_value(book.read_at);
  record["chars"] = book.chars;
  record["chapters"] = std::move(chapters);
  record["pos"] = reader::position_json(book.pos);
  record["progress"] = store::number_value(book.progress);
  record["finished"] = book.finished;
  return record;
}

void save_books(store::FileStore& store, const std::vector<Book>& books, int64_t version) {
  // The document is built inside the callback from references, so books must stay unchanged and
  // alive until save_store has finished with it.
  store::save_store(store, [&] {
    Json list = Json::array();
    for (const auto& book : books)
      list.push_back(book_json(book));
    Json file = Json::object();
    file["version"] = store::int_value(version);
    file["books"] = std::move(list);
    return file;
  });
}

void put_existed_field(Json& result, std::optional<bool> existed) {
  // A flag holding false is written as false, distinct from the null of an absent flag.
  result["existed"] = existed ? Json(*existed) : Json(nullptr);
}

Json unreadable_result() {
  Json result = Json::object();
  result["ok"] = false;
  result["reason"] = "unreadable";
  result["message"] = "读不了这个文件。";
  return result;
}

}  // namespace zv_core::bookshelf
