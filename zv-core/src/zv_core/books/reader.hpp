#pragma once
// The reading session: which book is open, where it stands, what the band is showing, and the
// effects the core must carry out for it. It touches no window, speech or timer: every wish is
// queued as an effect.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/books/book_text.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/vocab/defaults.hpp"

namespace zv_core::reader {

using bookshelf::ReadingPos;

enum class ReaderState { off, playing, paused };

// A segment handed to the band and not yet reported gone.
struct BandItem {
  std::string text;
  uint64_t seq = 0;
  ReadingPos pos;
};

// Where and when the reader was last seen active while the book played.
struct ActivityAnchor {
  ReadingPos pos;
  int64_t at = 0;
};

// The place the reader was last actively reading before an automatic pause.
struct LeftMark {
  ReadingPos pos;
  int64_t started_at = 0;
  int64_t left_at = 0;
  int64_t resumed_at = 0;
};

struct BandOff {};
struct BandOn {
  uint64_t session = 0;
  bool paused = false;
  std::optional<std::string> hint;
  bool operator==(const BandOn&) const = default;
};
using BandState = std::variant<BandOff, BandOn>;

struct BookSegment {
  uint64_t session = 0;
  uint64_t seq = 0;
  std::string text;
  std::string lang;
  bool head = false;
  bool para_end = false;
  double progress = 0;
};
struct EndMarker {
  std::string title;
  uint64_t session = 0;
  uint64_t seq = 0;
};
struct Notice {
  std::string text;
};
struct Speak {
  std::string text;
  std::string lang;
  uint64_t seq = 0;
};
struct CancelSpeech {};
struct KeepAwake {
  bool on = false;
};
struct CardsUpdate {
  bool active = false;
  bool boundary = false;
};
struct ReadingEvent {};
using ReaderEffect = std::variant<BandState, BookSegment, EndMarker, Notice, Speak, CancelSpeech,
                                  KeepAwake, CardsUpdate, ReadingEvent>;

// Where each chapter starts in the book's visible characters, and within each chapter the
// characters ahead of every kPositionBlock-th paragraph, the chapter's own count last: what
// progress is measured by. Building it reads every paragraph's bytes, so a large book's table is
// built where its chapters are read, off the core; a place inside a block is counted when asked.
// A chapter holds at most four gigabytes of text, so its counts take four bytes each.
inline constexpr size_t kPositionBlock = 4 * book_text::Paragraphs::kStride;
struct PositionTable {
  std::vector<int64_t> chapter_starts;
  std::vector<std::vector<uint32_t>> block_starts;
  int64_t total_chars = 1;
};

// A book's chapters ready to open: the text with its position table.
struct OpenedText {
  bookshelf::Chapters chapters;
  PositionTable positions;
};

struct ReaderSession {
  std::optional<ActivityAnchor> anchor;
  std::optional<LeftMark> left;
  std::optional<int64_t> reading_event_at;
  std::optional<int64_t> reseek_at;
  std::string lang;
  std::vector<BandItem> band;
  PositionTable positions;
  std::vector<ReaderEffect> effects;
  std::optional<std::string> book_id;
  std::optional<bookshelf::Book> book;
  std::optional<std::string> pause_reason;
  book_text::SegmentCache segment_cache;
  bookshelf::Chapters chapters;
  ReadingPos pos;
  uint64_t session = 0;
  uint64_t seq = 0;
  uint64_t end_seq = 0;
  uint64_t speech_wait_seq = 0;
  bool nudge = false;
  bool next_requested = false;
  bool keep_awake = false;
  bool closing = false;
  ReaderState state = ReaderState::off;
};

struct ReaderCtx {
  bookshelf::Bookshelf& shelf;
  const defaults::Settings& settings;
  int64_t now = 0;
  bool band_exists = false;
};

struct ReaderResult {
  bool ok = false;
  std::optional<std::string> reason;
};

PositionTable position_table(const std::vector<book_text::BookChapter>& chapters);
// The chapters with their table; nothing when there are none.
std::optional<OpenedText> open_text(bookshelf::Chapters chapters);
// Opens with `text` when given (made ready elsewhere); else with the open book's own text when
// it is the same book, else with the shelf's chapters, whose table is then built here.
ReaderResult open_book(ReaderSession& session, const ReaderCtx& ctx, const std::string& id,
                       std::optional<ReadingPos> position,
                       std::optional<OpenedText> text = std::nullopt);
ReaderResult pause(ReaderSession& session, const ReaderCtx& ctx, const std::string& reason);
ReaderResult stop(ReaderSession& session, const ReaderCtx& ctx);
void seek(ReaderSession& session, bookshelf::Bookshelf& shelf, const defaults::Settings& settings,
          std::optional<ReadingPos> position);
void next_segment(ReaderSession& session, bookshelf::Bookshelf& shelf,
                  const defaults::Settings& settings);
void cancel_pending_speech(ReaderSession& session, bookshelf::Bookshelf& shelf,
                           const defaults::Settings& settings);
void push_band_state(ReaderSession& session);
void push_keep_awake(ReaderSession& session, bool band_exists);
void save_position(ReaderSession& session, bookshelf::Bookshelf& shelf);
double progress_at(const ReaderSession& session, int64_t ch, int64_t para);

// Where the reader stands, as the tray, the manager and the conductor read it; only `state` and
// an empty `book_id` are set while no book is open.
struct ReadingStatus {
  struct Left {
    ReadingPos pos;
    std::string chapter;
    int64_t minutes = 0;
  };
  ReaderState state = ReaderState::off;
  std::optional<std::string> book_id;
  std::string title;
  ReadingPos pos;
  std::string chapter;
  double progress = 0;
  std::optional<std::string> reason;
  bool nudge = false;
  std::optional<Left> left;
};
ReadingStatus reading_status(const ReaderSession& session, const bookshelf::Bookshelf& shelf);
// The status as the pages read it: "state" "off"/"playing"/"paused", "bookId", and while a book
// is open "title", "pos", "chapter", "progress", "reason", "nudge", "left".
Json reading_status_json(const ReadingStatus& status);

// The oldest band item's position, else the next segment's: what the reader is looking at.
ReadingPos current_position(const ReaderSession& session);
// The segments of one paragraph of the open book, through the session's cache.
book_text::SegmentList paragraph_segments(ReaderSession& session,
                                          const defaults::Settings& settings, int64_t ch,
                                          int64_t para);
size_t chapter_count(const ReaderSession& session);
const bookshelf::Book* open_book_record(const ReaderSession& session,
                                        const bookshelf::Bookshelf& shelf);
std::string open_book_title(const ReaderSession& session, const bookshelf::Bookshelf& shelf);
// minutes of a left mark: the time the band ran on unattended, rounded, at least 1.
int64_t left_minutes(const LeftMark& mark);

// {"ch", "para", "seg"}: the keys of a book's reading position everywhere it is written.
Json position_json(const bookshelf::ReadingPos& pos);

}  // namespace zv_core::reader
