/*
 * Hands out an open book one segment at a time and tells how far the reading has come. What
 * follows from a step (segments, band state, cards, keeping awake) is queued in session.effects in
 * order, not carried out here. open_book puts the text and its table of character counts in the
 * session, and seek sets the place and starts a new session number. next_segment then moves
 * session.pos past each segment it queues, while the front of the band keeps the older place that
 * is shown and saved. The table turns a place into progress by measuring at most part of one block
 * of paragraphs.
 */
#include "zv_core/books/reader.hpp"

#include <algorithm>
#include <cmath>

#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::reader {

namespace {

// The visible characters of paragraphs `first` to `last`.
int64_t visible_chars(const book_text::Paragraphs& paras, size_t first, size_t last) {
  // Taken when every stored byte is below 0x80; each text byte then counts as one character. Texts
  // of 5 and 7 bytes are stored in 14 bytes with their lengths, and 14 less 2 gives 12.
  if (const std::optional<size_t> ascii = paras.short_ascii_length(first, last))
    return static_cast<int64_t>(*ascii);
  int64_t sum = 0;
  // Walked by iterator, since finding each text by its index would read up to fifteen lengths
  // again every time.
  auto text = paras.from(first);
  for (size_t i = first; i < last; ++i, ++text)
    sum += static_cast<int64_t>(book_text::visible_length(*text));
  return sum;
}

// The visible characters of chapter `ch` ahead of paragraph `para`, which is at most the
// chapter's paragraph count.
int64_t chars_before(const ReaderSession& session, size_t ch, size_t para) {
  // The table gives the count up to the block's start, and only the paragraphs from there to
  // `para` are measured. `para` may equal the paragraph count, even at a multiple of the block
  // size, because block_starts holds one entry more than there are blocks.
  const size_t block = para / kPositionBlock;
  return session.positions.block_starts[ch][block] +
         visible_chars((*session.chapters)[ch].paras, block * kPositionBlock, para);
}

// No chapters, or a chapter out of range, counts as having no paragraphs, so callers need no check
// of their own. The sign is tested before the cast, which would turn -1 into a huge index.
size_t para_count(const ReaderSession& session, int64_t ch) {
  if (!session.chapters || ch < 0 || static_cast<size_t>(ch) >= session.chapters->size()) return 0;
  return (*session.chapters)[static_cast<size_t>(ch)].paras.size();
}

// `ch` must be a chapter of the session: it is not checked here.
bool is_head(const ReaderSession& session, int64_t ch, int64_t para) {
  const auto& heads = (*session.chapters)[static_cast<size_t>(ch)].heads;
  return std::find(heads.begin(), heads.end(), static_cast<uint32_t>(para)) != heads.end();
}

// The share of the chapter ahead of the paragraph, not through it: with paragraphs of 30 and 70
// characters the second gives 0.3. The last block start is the chapter's total, and a total of 0
// is answered before it could divide.
double chapter_progress(const ReaderSession& session, int64_t ch, int64_t para) {
  const auto chapter = static_cast<size_t>(ch);
  const uint32_t all = session.positions.block_starts[chapter].back();
  if (para == 0 || all == 0) return 0;
  return static_cast<double>(chars_before(session, chapter, static_cast<size_t>(para))) /
         static_cast<double>(all);
}

// Needs at least one chapter. A place past the last chapter becomes that chapter's start, and one
// past a chapter's last paragraph becomes that paragraph's start: with 3 chapters, chapter 5 gives
// {2, 0, 0}. The segment is not checked, since next_segment steps on from one that does not exist.
ReadingPos clamp_start(const ReaderSession& session, ReadingPos pos) {
  const auto chapters = static_cast<int64_t>(chapter_count(session));
  if (pos.ch > chapters - 1) return {chapters - 1, 0, 0};
  const auto paras = static_cast<int64_t>(para_count(session, pos.ch));
  if (pos.para > paras - 1) return {pos.ch, std::max<int64_t>(paras - 1, 0), 0};
  return pos;
}

// The text the session opens `id` with: the given one, the open book's own, or the shelf's.
std::optional<OpenedText> text_to_open(ReaderSession& session, const ReaderCtx& ctx,
                                       const std::string& id, std::optional<OpenedText> given) {
  if (given) return given;
  if (session.book_id == id && session.chapters)
    return OpenedText{session.chapters, std::move(session.positions)};
  return open_text(bookshelf::load_chapters(ctx.shelf, id));
}

}  // namespace

// Each chapter's block starts are running counts from 0 to its total: blocks of 100, 80 and 20
// characters give 0, 100, 180, 200. An empty chapter keeps the single 0, so back() can be read for
// it too.
PositionTable position_table(const std::vector<book_text::BookChapter>& chapters) {
  PositionTable table;
  table.chapter_starts.reserve(chapters.size());
  table.block_starts.reserve(chapters.size());
  int64_t total = 0;
  for (const auto& chapter : chapters) {
    table.chapter_starts.push_back(total);
    const book_text::Paragraphs& paras = chapter.paras;
    std::vector<uint32_t> starts{0};
    // Room for the leading 0, the full blocks and a last block that is not full.
    starts.reserve(paras.size() / kPositionBlock + 2);
    int64_t sum = 0;
    for (size_t first = 0; first < paras.size(); first += kPositionBlock) {
      sum += visible_chars(paras, first, std::min(first + kPositionBlock, paras.size()));
      starts.push_back(static_cast<uint32_t>(sum));
    }
    table.block_starts.push_back(std::move(starts));
    total += sum;
  }
  // At least 1, so that progress_at can divide by it for a book without visible characters.
  table.total_chars = std::max<int64_t>(total, 1);
  return table;
}

std::optional<OpenedText> open_text(bookshelf::Chapters chapters) {
  if (!chapters || chapters->empty()) return std::nullopt;
  // Built before the chapters are moved into the result, as it reads them.
  PositionTable positions = position_table(*chapters);
  return OpenedText{std::move(chapters), std::move(positions)};
}

size_t chapter_count(const ReaderSession& session) {
  return session.chapters ? session.chapters->size() : 0;
}

// With segments {2, 5, 0} and {2, 5, 1} in the band, session.pos is already {2, 5, 2}, but the
// answer is {2, 5, 0}. Only an empty band makes the two agree.
ReadingPos current_position(const ReaderSession& session) {
  return session.band.empty() ? session.pos : session.band.front().pos;
}

book_text::SegmentList paragraph_segments(ReaderSession& session,
                                          const defaults::Settings& settings, int64_t ch,
                                          int64_t para) {
  return book_text::segment_paragraph(session.segment_cache, session.chapters, session.lang,
                                      static_cast<double>(settings.bookChunk), ch, para);
}

// The shelf's record comes first because the session's is a copy made at opening; the copy serves
// when the shelf no longer lists the book. The caller does not own the result.
const bookshelf::Book* open_book_record(const ReaderSession& session,
                                        const bookshelf::Bookshelf& shelf) {
  if (!session.book_id) return nullptr;
  if (const auto* found = bookshelf::find_book(shelf.books, *session.book_id)) return found;
  return session.book ? &*session.book : nullptr;
}

std::string open_book_title(const ReaderSession& session, const bookshelf::Bookshelf& shelf) {
  const auto* record = open_book_record(session, shelf);
  return record ? record->title : std::string();
}

ReaderResult open_book(ReaderSession& session, const ReaderCtx& ctx, const std::string& id,
                       std::optional<ReadingPos> position, std::optional<OpenedText> text) {
  const ReaderResult missing{false, "missing"};
  if (session.closing) return missing;
  const bookshelf::Book* record = bookshelf::find_book(ctx.shelf.books, id);
  if (record == nullptr) return missing;
  // The open book's chapters are in memory even when the shelf's cache moved to another book.
  std::optional<OpenedText> opened = text_to_open(session, ctx, id, std::move(text));
  // A text given by the caller may be empty too, and clamp_start would make chapter -1 of it.
  if (!opened || !opened->chapters || opened->chapters->empty()) return missing;
  cancel_pending_speech(session, ctx.shelf, ctx.settings);
  // Compared before book_id is overwritten: the cached segments belong to the old book, but stay
  // of use when the same one is opened again.
  if (session.book_id != id) session.segment_cache.entries.clear();
  session.book_id = id;
  session.book = *record;
  session.lang = bookshelf::effective_lang(*record);
  session.chapters = std::move(opened->chapters);
  session.positions = std::move(opened->positions);
  // Read before the state changes, for the CardsUpdate at the end.
  const bool was_off = session.state == ReaderState::off;
  session.state = ReaderState::playing;
  session.pause_reason.reset();
  session.nudge = false;
  session.anchor.reset();
  session.left.reset();
  // A place asked for wins; otherwise a finished book starts over and any other goes on from its
  // saved place.
  const ReadingPos start = position ? *position : record->finished ? ReadingPos{} : record->pos;
  // The state is already playing, so the band state that seek queues is on. The band is empty
  // afterwards, so save_position stores the clamped start.
  seek(session, ctx.shelf, ctx.settings, clamp_start(session, start));
  save_position(session, ctx.shelf);
  push_keep_awake(session, ctx.band_exists);
  session.effects.emplace_back(CardsUpdate{true, was_off});
  return {true, std::nullopt};
}

ReaderResult pause(ReaderSession& session, const ReaderCtx& ctx, const std::string& reason) {
  if (session.state != ReaderState::playing) return {};
  // Set before the calls below, which read the state and the reason. A segment asked for while
  // speech was pending is still made by cancel_pending_speech, as it holds one back only when the
  // state is off.
  session.state = ReaderState::paused;
  session.pause_reason = reason;
  session.nudge = false;
  cancel_pending_speech(session, ctx.shelf, ctx.settings);
  push_band_state(session);
  push_keep_awake(session, ctx.band_exists);
  session.effects.emplace_back(CardsUpdate{false, false});
  return {true, std::nullopt};
}

ReaderResult stop(ReaderSession& session, const ReaderCtx& ctx) {
  if (session.state == ReaderState::off) return {};
  cancel_pending_speech(session, ctx.shelf, ctx.settings);
  // Must come before the book and chapters are dropped, since save_position does nothing without
  // them.
  save_position(session, ctx.shelf);
  session.state = ReaderState::off;
  session.book_id.reset();
  session.book.reset();
  session.chapters.reset();
  session.band.clear();
  session.pause_reason.reset();
  session.nudge = false;
  session.left.reset();
  // Segments and end markers carry this number, so those queued before the stop can be told from
  // later ones.
  ++session.session;
  session.effects.emplace_back(BandState{BandOff{}});
  push_keep_awake(session, ctx.band_exists);
  session.effects.emplace_back(CardsUpdate{false, true});
  return {true, std::nullopt};
}

void seek(ReaderSession& session, bookshelf::Bookshelf& shelf, const defaults::Settings& settings,
          std::optional<ReadingPos> position) {
  // Read before the band is cleared, as current_position looks at its front. Without a given
  // place, reading goes back to the oldest segment in the band, and those after it are handed out
  // again.
  session.pos = position ? *position : current_position(session);
  session.band.clear();
  session.end_seq = 0;
  // Cleared before cancel_pending_speech, which would otherwise make a segment at once, under the
  // old session number.
  session.next_requested = false;
  cancel_pending_speech(session, shelf, settings);
  // Raised before push_band_state, so that the band state carries the new number.
  ++session.session;
  push_band_state(session);
}

void next_segment(ReaderSession& session, bookshelf::Bookshelf& shelf,
                  const defaults::Settings& settings) {
  // Each call uses up one number, whether it ends in a segment or in the end marker; seek does not
  // start the count again.
  const uint64_t n = ++session.seq;
  ReadingPos at = session.pos;
  const auto chapters = static_cast<int64_t>(chapter_count(session));
  while (at.ch < chapters) {
    if (at.para < static_cast<int64_t>(para_count(session, at.ch))) {
      const auto segs = paragraph_segments(session, settings, at.ch, at.para);
      const auto seg = static_cast<size_t>(at.seg);
      if (at.seg >= 0) {
        // Past the paragraph's last segment there is no text, and the search goes on with the next
        // paragraph, then the next chapter. Empty chapters are passed over the same way.
        if (std::optional<std::string> text = segs->at(seg)) {
          // This may point past the paragraph's end: after segment 1 of two it holds 2, which the
          // next call does not find and so steps on.
          session.pos = {at.ch, at.para, at.seg + 1};
          // The band takes a copy, as the text is moved into the effect below. It keeps the
          // segment's own place, not the one after it.
          session.band.push_back({*text, n, at});
          session.effects.emplace_back(BookSegment{
              session.session, n, std::move(*text), session.lang, is_head(session, at.ch, at.para),
              !segs->at(seg + 1), chapter_progress(session, at.ch, at.para)});
          return;
        }
      }
      at = {at.ch, at.para + 1, 0};
    } else {
      at = {at.ch + 1, 0, 0};
    }
  }
  // One past the last chapter, so a further call skips the loop and queues another end marker with
  // a new number.
  session.pos = {chapters, 0, 0};
  session.end_seq = n;
  session.effects.emplace_back(EndMarker{open_book_title(session, shelf), session.session, n});
}

void cancel_pending_speech(ReaderSession& session, bookshelf::Bookshelf& shelf,
                           const defaults::Settings& settings) {
  // 0 stands for no speech being waited for, so calling this again does nothing.
  if (session.speech_wait_seq == 0) return;
  session.speech_wait_seq = 0;
  session.effects.emplace_back(CancelSpeech{});
  if (session.next_requested) {
    // Cleared first, so the request is met once; with the state off it is dropped.
    session.next_requested = false;
    if (session.state != ReaderState::off) next_segment(session, shelf, settings);
  }
}

void push_band_state(ReaderSession& session) {
  if (session.state == ReaderState::off) {
    session.effects.emplace_back(BandState{BandOff{}});
    return;
  }
  BandOn on{session.session, session.state == ReaderState::paused, std::nullopt};
  if (session.state == ReaderState::paused) {
    // A pause with no reason, or an empty one, is shown as "user". The nudge is hinted only while
    // playing.
    on.hint = session.pause_reason && !session.pause_reason->empty() ? *session.pause_reason
                                                                     : std::string("user");
  } else if (session.nudge) {
    on.hint = "nudge";
  }
  session.effects.emplace_back(BandState{on});
}

void push_keep_awake(ReaderSession& session, bool band_exists) {
  const bool wanted = session.state == ReaderState::playing && band_exists;
  // Queued only on a change: session.keep_awake holds what was last sent.
  if (wanted == session.keep_awake) return;
  session.keep_awake = wanted;
  session.effects.emplace_back(KeepAwake{wanted});
}

void save_position(ReaderSession& session, bookshelf::Bookshelf& shelf) {
  const ReadingPos at = current_position(session);
  // Once the text has run out and the band is empty, the place is past the last chapter; the shelf
  // then keeps the place saved before. A session without chapters stops here too.
  if (at.ch >= static_cast<int64_t>(chapter_count(session))) return;
  if (!session.book_id) return;
  bookshelf::set_book_position(shelf, *session.book_id, at, progress_at(session, at.ch, at.para),
                               false);
}

// With chapters of 200 and 300 characters, a paragraph of the second with 100 ahead of it gives
// (200 + 100) / 500 = 0.6. Chapters below 0 give 0, and those past the end give 1.
double progress_at(const ReaderSession& session, int64_t ch, int64_t para) {
  if (ch < 0 || ch >= static_cast<int64_t>(chapter_count(session)) ||
      static_cast<size_t>(ch) >= session.positions.chapter_starts.size())
    return ch < 0 ? 0 : 1;
  const PositionTable& table = session.positions;
  const auto chapter = static_cast<size_t>(ch);
  // The paragraph count itself is let through and gives the chapter's end; anything beyond it
  // falls back to the chapter's start.
  const bool inside = para > 0 && static_cast<size_t>(para) <= para_count(session, ch);
  const int64_t within = inside ? chars_before(session, chapter, static_cast<size_t>(para)) : 0;
  return static_cast<double>(table.chapter_starts[chapter] + within) /
         static_cast<double>(table.total_chars);
}

// Milliseconds to whole minutes, halves rounded up and at least 1: 90000 gives 2, 80000 gives 1,
// and 20000 gives 1 rather than 0.
int64_t left_minutes(const LeftMark& mark) {
  const double minutes = static_cast<double>(mark.left_at - mark.started_at) / 60000.0;
  return std::max<int64_t>(1, static_cast<int64_t>(std::floor(minutes + 0.5)));
}

ReadingStatus reading_status(const ReaderSession& session, const bookshelf::Bookshelf& shelf) {
  ReadingStatus status;
  status.state = session.state;
  if (session.state == ReaderState::off) return status;
  const auto chapter_title = [&](int64_t ch) {
    // The place may be past the last chapter once the text has run out; its title is then empty.
    if (ch < 0 || ch >= static_cast<int64_t>(chapter_count(session))) return std::string();
    return (*session.chapters)[static_cast<size_t>(ch)].title;
  };
  const ReadingPos at = current_position(session);
  status.book_id = session.book_id;
  status.title = open_book_title(session, shelf);
  status.pos = at;
  status.chapter = chapter_title(at.ch);
  status.progress = progress_at(session, at.ch, at.para);
  status.reason = session.pause_reason;
  status.nudge = session.nudge;
  if (session.left)
    status.left = ReadingStatus::Left{session.left->pos, chapter_title(session.left->pos.ch),
                                      left_minutes(*session.left)};
  return status;
}

// When off, only the state and a null bookId are written. Otherwise the keys are the same each
// time, with null for an absent book, reason or left mark.
Json reading_status_json(const ReadingStatus& status) {
  Json json = Json::object();
  if (status.state == ReaderState::off) {
    json["state"] = "off";
    json["bookId"] = nullptr;
    return json;
  }
  json["state"] = status.state == ReaderState::playing ? "playing" : "paused";
  json["bookId"] = status.book_id ? Json(*status.book_id) : Json(nullptr);
  json["title"] = status.title;
  json["pos"] = position_json(status.pos);
  json["chapter"] = status.chapter;
  json["progress"] = json::number_value(status.progress);
  json["reason"] = status.reason ? Json(*status.reason) : Json(nullptr);
  json["nudge"] = status.nudge;
  if (!status.left) {
    json["left"] = nullptr;
  } else {
    Json left = Json::object();
    left["ch"] = json::int_value(status.left->pos.ch);
    left["para"] = json::int_value(status.left->pos.para);
    left["chapter"] = status.left->chapter;
    left["minutes"] = status.left->minutes;
    json["left"] = std::move(left);
  }
  return json;
}

Json position_json(const bookshelf::ReadingPos& pos) {
  Json position = Json::object();
  position["ch"] = json::int_value(pos.ch);
  position["para"] = json::int_value(pos.para);
  position["seg"] = json::int_value(pos.seg);
  return position;
}

}  // namespace zv_core::reader
