#pragma once
// books/: the main program's side of books: the reader control and the book import dialog.
//
// The core's side of the reader that the flying cards, the tray and the shortcuts call. The
// reader itself (opening books, seeking, the band's segments, speech of segments) is still to
// be written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace zorvane::core {

struct CoreState;

// Not written yet: a playing book is not paused.
void pause_reading(CoreState& state, const std::string& reason);
// Not written yet: the queued effects are dropped.
void run_reader_effects(CoreState& state);
// Not written yet beyond running the reader effects.
void refresh_reading(CoreState& state);

// Not written yet: nothing is opened, paused, moved or closed.
void toggle_reading(CoreState& state);
void step_book_position(CoreState& state, int64_t step);
void return_to_left_position(CoreState& state);
void stop_reading(CoreState& state);
void read_book(CoreState& state, const std::string& book_id);

// {"state": "off" | "playing" | "paused"}; the open book's "bookId", "title", "chapter",
// "progress" and "left" come with the reader.
zv_core::Json reading_status(const CoreState& state);
// The books of the shelf, in shelf order, as books.json writes them.
zv_core::Json books_to_json(const CoreState& state);
// Not written yet: every file is answered as unreadable.
zv_core::Json import_book_file(CoreState& state, const std::filesystem::path& file);

}  // namespace zorvane::core
