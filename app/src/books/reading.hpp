#pragma once
// books/: the main program's side of books: the reader control, the book import and its dialog.
// It stands on lookup/ and the folders below it.
//
// The reader control: turns the user's actions, the band's messages, the end of a read-aloud,
// the idle tick and system notices into reading-session operations, and carries out the
// effects the session queues (band window, speech, keeping the display awake, the flying cards,
// the manager's event).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "books/band_messages.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/books/reader.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::books {

// Every entry point answers {"ok": true}, {"ok": false, "reason": "missing"} or {"ok": false}.
// Those that open a book answer through `answer` once it is open: a book whose chapters are not
// in memory is read off the core first.
using BookAnswer = std::function<void(core::CoreState& state, zv_core::Json answer)>;
void toggle_reading(core::CoreState& state, BookAnswer answer = {});
zv_core::Json step_book_position(core::CoreState& state, int64_t step);
zv_core::Json stop_reading(core::CoreState& state);
zv_core::Json return_to_left_position(core::CoreState& state);
// The position counts when it is truthy: an object gives ch, para and seg, anything else the
// start of the book; without one the stored position is used.
void read_book(core::CoreState& state, const std::string& book_id,
               const zv_core::Json* position = nullptr, BookAnswer answer = {});
// One chapter of a book as {"title", "paras", "heads"}, or its part from `from` on
// (`bookshelf::get_chapter`), or null, through `answer`. It is made off the core: a chapters
// file not in memory takes seconds to read (it is then kept), and a long chapter's answer is a
// copy of all its text.
void book_chapter(core::CoreState& state, const std::string& book_id, int64_t index,
                  BookAnswer answer,
                  std::optional<zv_core::bookshelf::TextSpot> from = std::nullopt);
std::optional<std::string> current_book_id(const core::CoreState& state);
// Whether the book's text is known not to be readable: its chapters file is missing, or reading
// it failed this run. The open book, whose chapters are in memory, is readable.
bool book_unreadable(const core::CoreState& state, const std::string& book_id);
void refresh_reading(core::CoreState& state);
// reason "idle" or "away".
void pause_reading(core::CoreState& state, const std::string& reason);
void on_reader_speech_done(core::CoreState& state, uint64_t seq);
void run_reader_effects(core::CoreState& state);
// The reader's timer (the "reading" event and the deferred re-seek) fell due.
void on_reader_timer(core::CoreState& state);
// The overlay windows chose another band window (or none); the old one, if any, was told.
void on_band_window_changed(core::CoreState& state);
// The reader's share of quitting: position saved, display released, no band message.
void quit_reader(core::CoreState& state);

zv_core::reader::ReadingStatus reading_status(const core::CoreState& state);
zv_core::Json reading_status_json(const core::CoreState& state);
// The shelf, most recently read first, as the manager and the tray show it.
zv_core::Json books_to_json(const core::CoreState& state);

}  // namespace zorvane::books

namespace zorvane::overlay {

void on_book_next(core::CoreState& state, uint64_t session);
void on_book_shown(core::CoreState& state, uint64_t session, uint64_t seq);
void on_book_done(core::CoreState& state, uint64_t session, uint64_t seq);
void on_book_hold(core::CoreState& state, std::optional<BookHold> hold);
// The four band messages, from the band window only; malformed ones are dropped.
void handle_book_channel(core::CoreState& state, const std::string& label, const std::string& name,
                         const std::vector<zv_core::Json>& args);

}  // namespace zorvane::overlay
