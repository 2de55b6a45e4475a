/*
 * Builds the JSON form of the book list and passes it to the store for writing. save_books gives
 * the store a callback that runs book_json over the list and adds a version number beside it.
 * Chapters are written as title and two counts.
 */
#include "bookshelf.hpp"

#include "reader.hpp"

namespace zv_core::bookshelf {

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
  // The callback refers to the caller's list and version rather than copying them, so it may only
  // run while this call is active.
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

// An empty optional becomes JSON null, which keeps "no answer" apart from false.
void put_existed_field(Json& result, std::optional<bool> existed) {
  result["existed"] = existed ? Json(*existed) : Json(nullptr);
}

}  // namespace zv_core::bookshelf
