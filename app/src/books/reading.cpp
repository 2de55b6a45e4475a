/*
 * Runs one reading session: page commands, band messages, the timer and finished speech change
 * state.reader, mostly through zv_core functions that queue effects instead of acting.
 * run_reader_effects carries that queue out to the band, speech, notices, the display and the
 * manager, then arms the timer, so a change to the session has to end there, directly or through
 * finish. Texts not ready in memory are read on another thread, whose callback looks the book up
 * again because the shelf may have changed meanwhile. Band messages enter at handle_book_channel,
 * which decodes them and calls the matching handler.
 */
#include "books/reading.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <utility>
#include <variant>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "ipc/handlers.hpp"
#include "lookup/window.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/vocab/library.hpp"

namespace zorvane {

namespace {

constexpr int64_t kReadingEventDelayMs = 400;

// At most one "reading" event per delay, however many band messages come.
void schedule_reading_event(core::CoreState& state) {
  // The first request fixes the deadline and later ones leave it, so steady messages cannot
  // postpone it: requests at 0, 100 and 300 ms give one event due at 400. The timer itself is
  // armed in run_reader_effects, which the caller must still run.
  if (!state.reader.reading_event_at)
    state.reader.reading_event_at = state.clock->epoch_ms() + kReadingEventDelayMs;
}

}  // namespace

}  // namespace zorvane

namespace zorvane::books {

using core::CoreState;

namespace reader = zv_core::reader;
namespace bookshelf = zv_core::bookshelf;
using reader::ReadingPos;
using zv_core::Json;

namespace {

constexpr size_t kNoticeTitleCap = 20;
constexpr int64_t kLeftAfterMs = 120000;
constexpr const char* kAwakeReason = "Zorvane 正在读书";
const timers::TimerKind kReaderKey = timers::TimerKind::plain(timers::Kind::ReaderTimer);

reader::ReaderCtx reader_ctx(CoreState& state) {
  return {state.bookshelf, state.settings, state.clock->epoch_ms(),
          state.overlay.band_window.has_value()};
}

Json answer(const reader::ReaderResult& result) {
  return zv_core::library::ok_result_json(result.ok, result.reason);
}

// The effects are carried out even for a refused command, and before the result is returned, so
// the caller answers with the session already settled.
Json finish(CoreState& state, const reader::ReaderResult& result) {
  run_reader_effects(state);
  return answer(result);
}

ReadingPos last_segment_of(CoreState& state, int64_t ch, int64_t para) {
  const auto segs = reader::paragraph_segments(state.reader, state.settings, ch, para);
  return {ch, para, segs->empty() ? 0 : static_cast<int64_t>(segs->size()) - 1};
}

int64_t para_count(const reader::ReaderSession& session, int64_t ch) {
  return static_cast<int64_t>((*session.chapters)[static_cast<size_t>(ch)].paras.size());
}

// Finds the segment before the current one, crossing into the previous paragraph or chapter at a
// boundary. From {2,0,0}, with five paragraphs in chapter 1, it gives the last segment of {1,4};
// with none there it gives {1,0,0}. At the very start it stays at the start.
ReadingPos step_back_target(CoreState& state) {
  const reader::ReaderSession& session = state.reader;
  const ReadingPos c = reader::current_position(session);
  const auto n = static_cast<int64_t>(reader::chapter_count(session));
  if (c.ch >= n) {
    if (n == 0) return {};
    const int64_t paras = para_count(session, n - 1);
    return paras == 0 ? ReadingPos{n - 1, 0, 0} : last_segment_of(state, n - 1, paras - 1);
  }
  if (c.seg > 0) return {c.ch, c.para, c.seg - 1};
  if (c.para > 0) return last_segment_of(state, c.ch, c.para - 1);
  if (c.ch == 0) return {};
  const int64_t paras = para_count(session, c.ch - 1);
  return paras == 0 ? ReadingPos{c.ch - 1, 0, 0} : last_segment_of(state, c.ch - 1, paras - 1);
}

Json band_state_json(const reader::BandState& band) {
  const auto* on = std::get_if<reader::BandOn>(&band);
  if (!on) return Json{{"active", false}};
  Json out = Json::object();
  out["active"] = true;
  out["session"] = on->session;
  out["paused"] = on->paused;
  out["hint"] = on->hint ? Json(*on->hint) : Json(nullptr);
  return out;
}

Json segment_json(const reader::BookSegment& segment) {
  Json out = Json::object();
  out["session"] = segment.session;
  out["seq"] = segment.seq;
  out["text"] = segment.text;
  out["head"] = segment.head;
  out["paraEnd"] = segment.para_end;
  out["lang"] = segment.lang;
  out["progress"] = zv_core::json::number_value(segment.progress);
  return out;
}

Json end_marker_json(const reader::EndMarker& marker) {
  Json out = Json::object();
  out["session"] = marker.session;
  out["seq"] = marker.seq;
  out["end"] = true;
  out["title"] = marker.title;
  return out;
}

void emit_to_band(CoreState& state, const char* channel, const Json& payload) {
  if (state.overlay.band_window && state.desktop.emit_to_window)
    state.desktop.emit_to_window(*state.overlay.band_window, channel, payload);
}

void carry_band_state(CoreState& state, const reader::BandState& band) {
  const reader::BandState previous = std::exchange(state.reader_control.last_band, band);
  emit_to_band(state, "overlay:book", band_state_json(band));
  const auto* was = std::get_if<reader::BandOn>(&previous);
  const auto* now = std::get_if<reader::BandOn>(&band);
  // A popup belongs to the text of one session, so it goes when reading starts, ends or changes
  // session; a mere pause or new hint leaves it.
  if ((was == nullptr) != (now == nullptr) || (was && now && was->session != now->session))
    lookup::hide_popup(state, false);
}

// The completion returns as a job, so on_reader_speech_done does not run inside the effect that
// asked for the speech, even when the refusal is immediate.
void post_speech_done(const ipc::Tx& tx, uint64_t seq) {
  tx.post_job(ipc::Job([seq](CoreState& core) { on_reader_speech_done(core, seq); }));
}

// Each refusal also calls done, because on_book_shown has already made the session wait for this
// seq, and its completion lets a held next request through.
void carry_speak(CoreState& state, const reader::Speak& speak) {
  SegmentSpeechDone done = [tx = state.tx, seq = speak.seq](Json) { post_speech_done(tx, seq); };
  const auto refuse = [&](const char* reason) { done(Json{{"ok", false}, {"reason", reason}}); };
  if (state.quitting) return refuse("closed");
  const std::string text(zv_core::text::trim(speak.text));
  if (text.empty()) return refuse("empty");
  if (!state.reader_control.speak_segment) return refuse("novoice");
  state.reader_control.speak_segment(state, text, speak.lang, std::move(done));
}

void carry_keep_awake(CoreState& state, bool on) {
  ReaderControl& control = state.reader_control;
  // The held request is released before a new one is made, so at most one cookie is outstanding
  // and a repeated on does not lose the old one.
  if (control.awake_held) {
    if (state.desktop.release_display_sleep)
      state.desktop.release_display_sleep(control.awake_cookie);
    control.awake_held = false;
  }
  if (!on || !state.desktop.inhibit_display_sleep) return;
  if (const auto cookie = state.desktop.inhibit_display_sleep(kAwakeReason)) {
    control.awake_held = true;
    control.awake_cookie = *cookie;
  }
}

// The payload is built when the effect is carried, not when it was queued, so it tells the state
// of that moment.
void carry_reading_event(CoreState& state) {
  Json event = Json::object();
  event["type"] = "reading";
  event["reading"] = reading_status_json(state);
  event["books"] = books_to_json(state);
  core::emit_manager_event(state, event);
}

void carry(CoreState& state, const reader::ReaderEffect& effect) {
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        // The last branch serves ReadingEvent by elimination; a new effect type needs a branch of
        // its own before it, or it is sent as a reading event.
        if constexpr (std::is_same_v<T, reader::BandState>) {
          carry_band_state(state, item);
        } else if constexpr (std::is_same_v<T, reader::BookSegment>) {
          emit_to_band(state, "overlay:book-segment", segment_json(item));
        } else if constexpr (std::is_same_v<T, reader::EndMarker>) {
          emit_to_band(state, "overlay:book-segment", end_marker_json(item));
        } else if constexpr (std::is_same_v<T, reader::Notice>) {
          state.conductor.show_notice(state, item.text);
        } else if constexpr (std::is_same_v<T, reader::Speak>) {
          carry_speak(state, item);
        } else if constexpr (std::is_same_v<T, reader::CancelSpeech>) {
          speech::cancel_speech(state);
        } else if constexpr (std::is_same_v<T, reader::KeepAwake>) {
          carry_keep_awake(state, item.on);
        } else if constexpr (std::is_same_v<T, reader::CardsUpdate>) {
          state.conductor.follow_reading(state, item);
        } else {
          carry_reading_event(state);
        }
      },
      effect);
}

void arm_reader_timer(CoreState& state) {
  const reader::ReaderSession& session = state.reader;
  if (!session.reading_event_at && !session.reseek_at) {
    timers::cancel_timer(state.timers, kReaderKey);
    return;
  }
  int64_t due = INT64_MAX;
  for (const auto& deadline : {session.reading_event_at, session.reseek_at})
    if (deadline) due = std::min(due, *deadline);
  // An overdue deadline gives 0, since a negative delay would turn huge in the unsigned cast. At
  // time 1000 with deadlines 1400 and 1250, the delay is 250.
  const int64_t delay = std::max<int64_t>(0, due - state.clock->epoch_ms());
  timers::arm_timer(state.timers, kReaderKey, static_cast<uint64_t>(delay));
}

Json chapters_json(const bookshelf::Book& book) {
  Json chapters = Json::array();
  for (const auto& chapter : book.chapters) {
    Json item = Json::object();
    item["title"] = chapter.title;
    item["paras"] = chapter.paras;
    item["chars"] = chapter.chars;
    chapters.push_back(std::move(item));
  }
  return chapters;
}

// A missing or falsy value names no position and leaves the choice to open_book; another value
// that is not an object, such as true, means the default position.
std::optional<ReadingPos> position_argument(const Json* value) {
  if (value == nullptr || !zv_core::js::is_truthy(*value)) return std::nullopt;
  if (!value->is_object()) return ReadingPos{};
  return bookshelf::read_position(value);
}

}  // namespace

namespace {

// A book of more paragraphs than this has its position table built off the core even when its
// chapters are in memory; a smaller one's costs less than the trip, so it opens at once.
constexpr int64_t kTableOnCoreParas = 100'000;

int64_t paragraph_count(const bookshelf::Book& book) {
  int64_t paras = 0;
  for (const auto& chapter : book.chapters)
    paras += chapter.paras;
  return paras;
}

// What a read of the book's chapters file found, kept for the tray's list; a change redraws it.
void note_readable(CoreState& state, const std::string& id, bool readable) {
  std::set<std::string>& unreadable = state.reader_control.unreadable;
  // Both set calls tell whether the set really changed, so repeated reads with the same finding do
  // not redraw the tray.
  const bool changed = readable ? unreadable.erase(id) > 0 : unreadable.insert(id).second;
  if (changed) core::schedule_tray_refresh(state);
}

// Opens the book once its chapters are in memory with their position table. A large book's
// chapters file takes seconds to read and parse, and its table a pass over every paragraph, so
// both are made off the core; a small book in memory (just imported, or the open one) opens at
// once.
void open_when_loaded(CoreState& state, const std::string& id, std::optional<ReadingPos> position,
                      BookAnswer answer) {
  const auto open = [id, position, answer](CoreState& core,
                                           std::optional<reader::OpenedText> text) {
    const Json result = finish(
        core, reader::open_book(core.reader, reader_ctx(core), id, position, std::move(text)));
    if (answer) answer(core, result);
  };
  const bookshelf::Book* book = bookshelf::find_book(state.bookshelf.books, id);
  // Neither case needs a read: a book not on the shelf goes straight to open_book for its answer,
  // and the open book's chapters are already in the session.
  if (!book || (state.reader.book_id == id && state.reader.chapters))
    return open(state, std::nullopt);
  bookshelf::Chapters cached = bookshelf::cached_chapters(state.bookshelf, id);
  if (cached && paragraph_count(*book) <= kTableOnCoreParas) return open(state, std::nullopt);
  // The worker gets copies of the folder, title and cached chapters, because the shelf belongs to
  // the core and may change while it runs.
  run_off_core(
      state, "book-load",
      [folder = state.bookshelf.folder, id, title = book->title, cached] {
        return reader::open_text(cached ? cached : bookshelf::read_chapters(folder, id, title));
      },
      [id, open, answer](CoreState& core, std::optional<reader::OpenedText> text) {
        if (!text) {
          note_readable(core, id, false);
          const Json missing = finish(core, {false, "missing"});
          if (answer) answer(core, missing);
          return;
        }
        note_readable(core, id, true);
        // The book may have been deleted during the load; its chapters are then not put back in
        // the cache, and open_book still decides the answer.
        if (bookshelf::find_book(core.bookshelf.books, id))
          bookshelf::keep_chapters(core.bookshelf, id, text->chapters);
        open(core, std::move(text));
      });
}

}  // namespace

// Off opens the most recently read book, playing pauses, and any other state resumes; the last two
// answer at once, while an opening may answer after a load.
void toggle_reading(CoreState& state, BookAnswer answer) {
  reader::ReaderSession& session = state.reader;
  const reader::ReaderCtx ctx = reader_ctx(state);
  const auto reply = [&](const reader::ReaderResult& result) {
    const Json done = finish(state, result);
    if (answer) answer(state, done);
  };
  if (session.state == reader::ReaderState::off) {
    const auto books = bookshelf::books_by_recent(state.bookshelf);
    if (books.empty()) return reply({false, "missing"});
    return open_when_loaded(state, books.front().id, std::nullopt, std::move(answer));
  }
  if (session.state == reader::ReaderState::playing)
    return reply(reader::pause(session, ctx, "user"));
  session.state = reader::ReaderState::playing;
  session.pause_reason.reset();
  // The anchor restarts here, so pause_reading measures its two minutes from this resume and not
  // from an earlier one.
  session.anchor = reader::ActivityAnchor{reader::current_position(session), ctx.now};
  if (session.left) session.left->resumed_at = ctx.now;
  reader::push_band_state(session);
  reader::push_keep_awake(session, ctx.band_exists);
  session.effects.emplace_back(reader::CardsUpdate{true, false});
  reply({true, std::nullopt});
}

// The sign of step is all that counts: 0 or more seeks to session.pos, less than 0 to the segment
// before the current one, and -3 goes no further than -1.
Json step_book_position(CoreState& state, int64_t step) {
  reader::ReaderSession& session = state.reader;
  if (session.state == reader::ReaderState::off) return finish(state, {});
  // A deliberate step gives up the left mark, so return_to_left_position does nothing until
  // another is set.
  session.left.reset();
  const ReadingPos target = step >= 0 ? session.pos : step_back_target(state);
  reader::seek(session, state.bookshelf, state.settings, target);
  reader::save_position(session, state.bookshelf);
  schedule_reading_event(state);
  return finish(state, {true, std::nullopt});
}

Json stop_reading(CoreState& state) {
  return finish(state, reader::stop(state.reader, reader_ctx(state)));
}

Json return_to_left_position(CoreState& state) {
  reader::ReaderSession& session = state.reader;
  if (!session.left || !session.book_id || session.state == reader::ReaderState::off)
    return finish(state, {});
  // Copied first, because open_book is given the session that owns both and may overwrite them
  // while opening.
  const std::string id = *session.book_id;
  const ReadingPos mark = session.left->pos;
  return finish(state, reader::open_book(session, reader_ctx(state), id, mark));
}

void read_book(CoreState& state, const std::string& book_id, const Json* position,
               BookAnswer answer) {
  // The position is decoded before any load, so the JSON behind the pointer need not outlive this
  // call.
  open_when_loaded(state, book_id, position_argument(position), std::move(answer));
}

// Fetches a chapter without moving the reading session. Reading and cutting the text run off the
// core, so the answer comes later, except for an unknown book, which gets null at once.
void book_chapter(CoreState& state, const std::string& book_id, int64_t index, BookAnswer answer,
                  std::optional<bookshelf::TextSpot> from) {
  const bookshelf::Book* book = bookshelf::find_book(state.bookshelf.books, book_id);
  if (!book) return answer(state, nullptr);
  run_off_core(
      state, "book-chapter",
      [folder = state.bookshelf.folder, book_id, index, from, title = book->title,
       cached = bookshelf::cached_chapters(state.bookshelf, book_id)] {
        bookshelf::Chapters chapters =
            cached ? cached : bookshelf::read_chapters(folder, book_id, title);
        Json chapter = bookshelf::get_chapter(chapters, index, from);
        return std::make_pair(std::move(chapters), std::move(chapter));
      },
      [book_id, answer](CoreState& core, std::pair<bookshelf::Chapters, Json> read) {
        note_readable(core, book_id, read.first != nullptr);
        if (read.first && bookshelf::find_book(core.bookshelf.books, book_id))
          bookshelf::keep_chapters(core.bookshelf, book_id, std::move(read.first));
        answer(core, std::move(read.second));
      });
}

std::optional<std::string> current_book_id(const CoreState& state) {
  return state.reader.book_id;
}

// Loaded chapters of the open book settle it first, so they outweigh a remembered failed read. The
// disk is asked last and only for the file's presence, so a damaged file shows up once a read has
// failed.
bool book_unreadable(const CoreState& state, const std::string& book_id) {
  if (state.reader.book_id == book_id && state.reader.chapters) return false;
  if (state.reader_control.unreadable.contains(book_id)) return true;
  std::error_code error;
  // A missing file leaves error clear. A check that itself failed sets it, and the book is then
  // not called unreadable.
  return !std::filesystem::exists(bookshelf::chapter_file_path(state.bookshelf.folder, book_id),
                                  error) &&
         !error;
}

// Brings an open book in line with the present settings and shelf: speech switched off cancels
// what is pending, and a changed language is taken over.
void refresh_reading(CoreState& state) {
  reader::ReaderSession& session = state.reader;
  if (session.state != reader::ReaderState::off) {
    if (!state.settings.bookSpeak)
      reader::cancel_pending_speech(session, state.bookshelf, state.settings);
    const bookshelf::Book* record = reader::open_book_record(session, state.bookshelf);
    if (record && bookshelf::effective_lang(*record) != session.lang) {
      session.lang = bookshelf::effective_lang(*record);
      // Emptied before the seek, which could otherwise reuse segments cut under the old language.
      session.segment_cache.entries.clear();
      reader::seek(session, state.bookshelf, state.settings, std::nullopt);
    }
  }
  run_reader_effects(state);
}

// If at least two minutes have passed since the anchor and the position has moved, the anchor's
// place is kept as the left mark. Anchored at paragraph 4 and paused 180000 ms later at paragraph
// 30, it marks paragraph 4; after 119999 ms any older mark is cleared instead. toggle_reading
// pauses without this step.
void pause_reading(CoreState& state, const std::string& reason) {
  reader::ReaderSession& session = state.reader;
  if (session.state == reader::ReaderState::playing) {
    const reader::ReaderCtx ctx = reader_ctx(state);
    const ReadingPos current = reader::current_position(session);
    const auto& anchor = session.anchor;
    if (anchor && ctx.now - anchor->at >= kLeftAfterMs && anchor->pos != current) {
      session.left = reader::LeftMark{anchor->pos, anchor->at, ctx.now, 0};
    } else {
      session.left.reset();
    }
    reader::pause(session, ctx, reason);
  }
  run_reader_effects(state);
}

void on_reader_speech_done(CoreState& state, uint64_t seq) {
  reader::ReaderSession& session = state.reader;
  // Only the seq being waited for counts: a late completion of an earlier segment changes nothing,
  // and 0 means that no speech is awaited.
  if (seq == session.speech_wait_seq && seq != 0) {
    session.speech_wait_seq = 0;
    if (session.next_requested) {
      session.next_requested = false;
      if (session.state != reader::ReaderState::off)
        reader::next_segment(session, state.bookshelf, state.settings);
    }
  }
  run_reader_effects(state);
}

void run_reader_effects(CoreState& state) {
  ++state.reader_effect_runs;
  // Carrying an effect may queue more, so each batch is taken out of the session before it is
  // walked, and the loop goes on until nothing new has come.
  while (!state.reader.effects.empty()) {
    const std::vector<reader::ReaderEffect> batch = std::exchange(state.reader.effects, {});
    for (const auto& effect : batch)
      carry(state, effect);
  }
  // Armed after the queue is empty, since the effects may have set or cleared a deadline.
  arm_reader_timer(state);
  // A book open gives the pacing tick the band to serve.
  if (state.reader.state != reader::ReaderState::off) core::wake_pacing_for_cards(state);
  // The flag is cleared before the call, so a run of effects from within the refresh does not
  // start another for the same change.
  if (std::exchange(state.bookshelf.changed, false)) state.conductor.refresh_after_change(state);
}

void on_reader_timer(CoreState& state) {
  reader::ReaderSession& session = state.reader;
  const int64_t now = state.clock->epoch_ms();
  struct Due {
    int64_t at;
    bool reseek;
  };
  // Both deadlines can be past in one firing, and they are handled in the order they fell due. On
  // a tie the stable sort keeps the reseek first. A firing with nothing due only arms the timer
  // again.
  std::vector<Due> due;
  if (session.reseek_at && *session.reseek_at <= now) due.push_back({*session.reseek_at, true});
  if (session.reading_event_at && *session.reading_event_at <= now)
    due.push_back({*session.reading_event_at, false});
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
  for (const Due& item : due) {
    if (item.reseek) {
      // Cleared before the seek, so a new deadline set by the seek survives.
      session.reseek_at.reset();
      if (session.state != reader::ReaderState::off)
        reader::seek(session, state.bookshelf, state.settings, std::nullopt);
    } else {
      session.reading_event_at.reset();
      if (!session.closing) session.effects.emplace_back(reader::ReadingEvent{});
    }
  }
  run_reader_effects(state);
}

// An open book stays open when the band comes, goes or is replaced: the session seeks again, the
// sleep hold is worked out afresh, and the pointer state of the old window is forgotten.
void on_band_window_changed(CoreState& state) {
  reader::ReaderSession& session = state.reader;
  if (session.state != reader::ReaderState::off)
    reader::seek(session, state.bookshelf, state.settings, std::nullopt);
  reader::push_keep_awake(session, state.overlay.band_window.has_value());
  run_reader_effects(state);
  state.lookup.band_held = false;
  state.lookup.dismissed = false;
  lookup::hide_popup(state, false);
}

void quit_reader(CoreState& state) {
  reader::ReaderSession& session = state.reader;
  session.closing = true;
  session.reading_event_at.reset();
  session.reseek_at.reset();
  // The position is saved while the session still counts as open; only then is the state switched
  // off.
  if (session.state != reader::ReaderState::off) reader::save_position(session, state.bookshelf);
  session.state = reader::ReaderState::off;
  reader::push_keep_awake(session, state.overlay.band_window.has_value());
  run_reader_effects(state);
  // The display keeps the user's own choice, not the one made for the book.
  if (state.enabled_set_by_program) state.conductor.set_enabled(state, false);
}

zv_core::reader::ReadingStatus reading_status(const CoreState& state) {
  return reader::reading_status(state.reader, state.bookshelf);
}

Json reading_status_json(const CoreState& state) {
  return reader::reading_status_json(reading_status(state));
}

Json books_to_json(const CoreState& state) {
  Json books = Json::array();
  for (const bookshelf::Book& book : bookshelf::books_by_recent(state.bookshelf)) {
    Json item = Json::object();
    item["id"] = book.id;
    item["title"] = book.title;
    item["author"] = book.author;
    item["lang"] = book.lang;
    item["speechLang"] = bookshelf::effective_lang(book);
    item["chars"] = book.chars;
    item["chapters"] = chapters_json(book);
    item["pos"] = reader::position_json(book.pos);
    item["progress"] = zv_core::json::number_value(book.progress);
    item["finished"] = book.finished;
    item["readAt"] = zv_core::json::number_value(book.read_at);
    books.push_back(std::move(item));
  }
  return books;
}

}  // namespace zorvane::books

namespace zorvane::overlay {

namespace reader = zv_core::reader;
using zv_core::Json;

namespace {

bool current_session(const core::CoreState& state, uint64_t session) {
  return state.reader.state != reader::ReaderState::off && state.reader.session == session;
}

// Walks the band and not seqs, so the text comes in band order, and seqs no longer in the band are
// skipped. Two held segments of one paragraph both go into text, while their paragraph goes into
// context once. With none left in the band there is no content.
std::optional<Json> hold_content(core::CoreState& state, const std::vector<uint64_t>& seqs) {
  const reader::ReaderSession& session = state.reader;
  if (session.state == reader::ReaderState::off) return std::nullopt;
  std::vector<const reader::BandItem*> held;
  for (const auto& item : session.band)
    if (std::find(seqs.begin(), seqs.end(), item.seq) != seqs.end()) held.push_back(&item);
  if (held.empty()) return std::nullopt;
  const bool tight = zv_core::book_text::joins_without_space(session.lang);
  std::string text;
  std::string context;
  std::vector<std::pair<int64_t, int64_t>> paragraphs;
  for (const auto* item : held) {
    if (!text.empty() && !tight) text += ' ';
    text += zv_core::book_text::plain_text(item->text);
    const std::pair<int64_t, int64_t> key{item->pos.ch, item->pos.para};
    if (std::find(paragraphs.begin(), paragraphs.end(), key) != paragraphs.end()) continue;
    paragraphs.push_back(key);
    if (!context.empty()) context += '\n';
    if (session.chapters && key.first < static_cast<int64_t>(session.chapters->size())) {
      const auto& paras = (*session.chapters)[static_cast<size_t>(key.first)].paras;
      if (key.second < static_cast<int64_t>(paras.size()))
        context += zv_core::book_text::plain_text(paras[static_cast<size_t>(key.second)]);
    }
  }
  Json book = Json::object();
  book["id"] = session.book_id ? Json(*session.book_id) : Json(nullptr);
  book["title"] = reader::open_book_title(session, state.bookshelf);
  Json content = Json::object();
  content["book"] = std::move(book);
  content["lang"] = session.lang;
  content["text"] = text;
  // Only the context is cut, since whole paragraphs can be long; the held text goes out in full.
  content["context"] = zv_core::js::cut_utf16(context, 8000);
  return content;
}

}  // namespace

void on_book_next(core::CoreState& state, uint64_t session) {
  reader::ReaderSession& reader_session = state.reader;
  if (current_session(state, session)) {
    if (reader_session.speech_wait_seq != 0) {
      reader_session.next_requested = true;
    } else {
      reader::next_segment(reader_session, state.bookshelf, state.settings);
    }
  }
  books::run_reader_effects(state);
}

void on_book_shown(core::CoreState& state, uint64_t session, uint64_t seq) {
  reader::ReaderSession& reader_session = state.reader;
  if (current_session(state, session)) {
    const auto found =
        std::find_if(reader_session.band.begin(), reader_session.band.end(),
                     [seq](const reader::BandItem& item) { return item.seq == seq; });
    if (found != reader_session.band.end()) {
      reader::save_position(reader_session, state.bookshelf);
      schedule_reading_event(state);
      if (reader_session.state == reader::ReaderState::playing && state.settings.bookSpeak) {
        // Set before the speech is asked for, so that its completion finds the seq it belongs to.
        // A segment shown later replaces it, and the earlier completion is then ignored.
        reader_session.speech_wait_seq = seq;
        reader_session.effects.emplace_back(
            reader::Speak{zv_core::book_text::spoken_text(found->text), reader_session.lang, seq});
      }
    }
  }
  books::run_reader_effects(state);
}

void on_book_done(core::CoreState& state, uint64_t session, uint64_t seq) {
  reader::ReaderSession& reader_session = state.reader;
  if (!current_session(state, session)) return books::run_reader_effects(state);
  if (seq == reader_session.end_seq && seq != 0) {
    // Taken now, because the stop below ends the session the title is read from.
    const std::string title = reader::open_book_title(reader_session, state.bookshelf);
    if (reader_session.book_id)
      zv_core::bookshelf::set_book_position(state.bookshelf, *reader_session.book_id, {}, 1, true);
    reader_session.band.clear();
    reader_session.pos = {static_cast<int64_t>(reader::chapter_count(reader_session)), 0, 0};
    // Counted in UTF-16 units: a title of 20 stays whole, one of 25 becomes its first 20 and an
    // ellipsis.
    const std::string shown =
        zv_core::text::utf16_length(title) > 20 ? zv_core::js::cut_utf16(title, 20) + "…" : title;
    reader_session.effects.emplace_back(reader::Notice{"《" + shown + "》读完了"});
    reader::stop(reader_session, {state.bookshelf, state.settings, state.clock->epoch_ms(),
                                  state.overlay.band_window.has_value()});
    return books::run_reader_effects(state);
  }
  auto& band = reader_session.band;
  // Relies on the band being in rising seq order, and clears everything up to the finished one.
  // With 5, 6 and 7 in the band, done 6 leaves 7; the same message again finds nothing to remove
  // and saves nothing.
  const auto keep = std::find_if(band.begin(), band.end(),
                                 [seq](const reader::BandItem& item) { return item.seq > seq; });
  if (keep != band.begin()) {
    band.erase(band.begin(), keep);
    reader::save_position(reader_session, state.bookshelf);
    schedule_reading_event(state);
  }
  books::run_reader_effects(state);
}

void on_book_hold(core::CoreState& state, std::optional<BookHold> hold) {
  lookup::LookupState& lookup = state.lookup;
  if (!hold) {
    lookup.band_held = false;
    lookup.dismissed = false;
    // A shown popup stays while the pointer travels into it; its own watch closes it.
    if (!lookup.shown) lookup::hide_popup(state, false);
    return;
  }
  lookup.band_held = true;
  // A dismissed popup stays away while the pointer rests on the band; leaving it clears the flag
  // above.
  if (state.quitting || lookup.quitting || !state.settings.bookLookup || lookup.dismissed ||
      lookup.busy)
    return;
  auto content = hold_content(state, hold->seqs);
  if (!content || !state.overlay.band_window) return;
  // The overlay window with the band's label supplies the frame that goes with the offer; if it is
  // gone, nothing is offered.
  const auto window =
      std::find_if(state.overlay.windows.begin(), state.overlay.windows.end(),
                   [&](const OverlayWindow& w) { return w.label == *state.overlay.band_window; });
  if (window == state.overlay.windows.end()) return;
  // Session 7 with seqs 3 and 4 gives "7:3,4"; the session number keeps equal seqs of another
  // reading apart.
  std::string key = std::to_string(state.reader.session) + ":";
  for (size_t i = 0; i < hold->seqs.size(); ++i)
    key += (i ? "," : "") + std::to_string(hold->seqs[i]);
  // The pointer back on the band from the popup: what the popup shows is not sent again.
  if (lookup.shown && lookup.shown_key == key) return;
  const auto cursor = state.desktop.mouse_location ? state.desktop.mouse_location()
                                                   : std::pair<double, double>{0, 0};
  if (state.reader_control.offer_lookup)
    state.reader_control.offer_lookup(
        state, books::BandHoldContent{std::move(key), std::move(*content), hold->top, hold->bottom,
                                      window->frame, std::floor(cursor.first)});
}

void handle_book_channel(core::CoreState& state, const std::string& label, const std::string& name,
                         const std::vector<Json>& args) {
  // Only the band window is heard. Without one the optional is empty and equals no label, so the
  // message is dropped.
  if (state.overlay.band_window != label) return;
  const std::optional<BandMessage> message = decode_band_message(name, args);
  if (!message) return;
  std::visit(ipc::Handlers{
                 [&](const BandNext& next) { on_book_next(state, next.session); },
                 [&](const BandHold& hold) { on_book_hold(state, hold.hold); },
                 [&](const BandShown& shown) { on_book_shown(state, shown.session, shown.seq); },
                 [&](const BandDone& done) { on_book_done(state, done.session, done.seq); },
             },
             *message);
}

}  // namespace zorvane::overlay
