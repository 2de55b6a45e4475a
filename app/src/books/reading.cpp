#include "books/reading.hpp"

#include "books/bookshelf.hpp"
#include "core/state.hpp"

namespace zorvane::core {

namespace {

const char* state_text(zv_core::reader::ReaderState state) {
  switch (state) {
    case zv_core::reader::ReaderState::playing:
      return "playing";
    case zv_core::reader::ReaderState::paused:
      return "paused";
    case zv_core::reader::ReaderState::off:
      break;
  }
  return "off";
}

}  // namespace

void pause_reading(CoreState&, const std::string&) {}

void run_reader_effects(CoreState& state) {
  state.reader.effects.clear();
}

void refresh_reading(CoreState& state) {
  run_reader_effects(state);
}

void toggle_reading(CoreState&) {}

void step_book_position(CoreState&, int64_t) {}

void return_to_left_position(CoreState&) {}

void stop_reading(CoreState&) {}

void read_book(CoreState&, const std::string&) {}

zv_core::Json reading_status(const CoreState& state) {
  zv_core::Json status = zv_core::Json::object();
  status["state"] = state_text(state.reader.state);
  return status;
}

zv_core::Json books_to_json(const CoreState& state) {
  zv_core::Json books = zv_core::Json::array();
  for (const zv_core::bookshelf::Book& book : state.bookshelf.books)
    books.push_back(zv_core::bookshelf::book_json(book));
  return books;
}

zv_core::Json import_book_file(CoreState&, const std::filesystem::path&) {
  return zv_core::bookshelf::unreadable_result();
}

}  // namespace zorvane::core
