#pragma once
// The reading session's view of positions in a book.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "books/bookshelf.hpp"

namespace zv_core::reader {

enum class ReaderState { off, playing, paused };

// Where the user's eyes last were while reading, for deciding whether a pause left a place
// worth returning to.
struct Attention {
  bool set = false;
  bookshelf::ReadingPos pos;
  int64_t at_ms = 0;
};

// The place the user left when the reading paused, with the times that decide when it is
// forgotten.
struct LeftPosition {
  bool remembered = false;
  bookshelf::ReadingPos pos;
  int64_t attention_ms = 0;
  int64_t paused_ms = 0;
  int64_t resume_ms = 0;
};

// A side effect asked of the core; the effect runner carries them out in order.
enum class ReaderEffect { band_state, flying_cards_update };

// The fields of the reading session that the flying cards' pacing reads and writes; the rest
// of the session belongs to the reader.
struct ReaderSession {
  ReaderState state = ReaderState::off;
  std::string speech_lang = "zh-CN";
  Attention attention;
  std::vector<bookshelf::ReadingPos> band;  // positions of the segments on the band, in order
  bookshelf::ReadingPos next;
  LeftPosition left;
  bool nudge = false;
  // A change of the band's layout settings asks for one re-layout, due at this wall-clock time.
  bool relayout_pending = false;
  int64_t relayout_at_ms = 0;
  std::vector<ReaderEffect> effects;
};

// The first segment on the band, else the next position.
bookshelf::ReadingPos reading_position(const ReaderSession& session);
// Queues the band's state for the band window.
void push_band_state(ReaderSession& session);

// {"ch", "para", "seg"}: the keys of a book's reading position everywhere it is written.
Json position_json(const bookshelf::ReadingPos& pos);

}  // namespace zv_core::reader
