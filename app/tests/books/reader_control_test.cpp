/*
 * Drives reading a book in the overlay band without a real window, voice or screen saver. The
 * tests play the band's part: they ask for the next segment, report it shown or done, and hold or
 * release it, naming the session that the last "overlay:book" message gave. What the core sends
 * back is read from the recorded desktop messages. A book whose chapters are in memory opens at
 * once, unless it is very large; otherwise the chapters are read off the core and the answer comes
 * only while the loop is pumped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "books/reading.hpp"
#include "engine_fixture.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace zorvane::testing {
namespace {

using zv_core::Json;
using zv_core::reader::ReaderState;
namespace bookshelf = zv_core::bookshelf;

// One overlay window hosts the band; speech and the screen saver are scripted.
class ReaderControl : public EngineFixture {
 protected:
  // Sets up a band window and a shelf holding one Japanese book of two chapters, with two
  // paragraphs and one paragraph.
  ReaderControl() {
    add_window(1, 1200);
    // Has to name the window added above: band messages from any other window are ignored.
    state->overlay.band_window = "overlay-1";
    // Inhibit and release go into one log, so a test can check their order as well as their
    // number. The cookie is always 7, which makes a proper release read "release 7".
    state->desktop.inhibit_display_sleep = [this](const std::string& reason) {
      awake.push_back("inhibit " + reason);
      return std::optional<uint32_t>(7);
    };
    state->desktop.release_display_sleep = [this](uint32_t cookie) {
      awake.push_back("release " + std::to_string(cookie));
    };
    // The done callback is kept and not called, so speech lasts until the test ends it. A later
    // segment's callback replaces the one kept here.
    state->reader_control.speak_segment = [this](core::CoreState&, const std::string& text,
                                                 const std::string& lang,
                                                 books::SegmentSpeechDone done) {
      spoken.push_back(text + "/" + lang);
      speech_done = std::move(done);
    };
    zv_core::epub::ParsedBook book;
    book.title = "一本很长很长很长很长很长很长很长很长的书名啊";
    book.language = "ja";
    // The first paragraph carries ruby: U+E000, the base text 漢, U+E001, its reading かん, then
    // U+E002. The band gets the marks as they are, speech gets the reading (かん字です。) and lookup
    // gets the base (漢字です。).
    book.chapters = {{"一", {"\xEE\x80\x80漢\xEE\x80\x81かん\xEE\x80\x82字です。", "二つ目。"}, {}},
                     {"二", {"三つ目。"}, {}}};
    id = bookshelf::add_book(state->bookshelf, std::move(book), "b.epub")->id;
    // Cleared so that setting up the shelf does not count as a change made by the test.
    state->bookshelf.changed = false;
  }

  // The newest payload on the channel, or a null Json if nothing was sent there.
  Json last(const std::string& channel) {
    const auto found = desktop.on_channel(channel);
    return found.empty() ? Json() : found.back().payload;
  }
  // Works only while a book is open: the message sent when reading ends has no session in it.
  uint64_t band_session() { return last("overlay:book")["session"].get<uint64_t>(); }
  // The answer of an open, which comes at once for a book in memory.
  Json toggle() {
    Json answer;
    books::toggle_reading(*state, [&](core::CoreState&, Json given) { answer = std::move(given); });
    return answer;
  }
  Json read(const Json* position = nullptr) {
    // As in toggle, nothing is pumped here. A null result therefore means that the answer did not
    // come within the call.
    Json answer;
    books::read_book(*state, id, position,
                     [&](core::CoreState&, Json given) { answer = std::move(given); });
    return answer;
  }
  void next() { overlay::on_book_next(*state, band_session()); }

  std::vector<std::string> awake;
  std::vector<std::string> spoken;
  books::SegmentSpeechDone speech_done;
  std::string id;
};

TEST_F(ReaderControl, ToggleWithAnEmptyShelfIsMissing) {
  // Takes away the book that the constructor put on the shelf.
  state->bookshelf.books.clear();
  EXPECT_EQ(toggle(), Json::parse(R"({"ok":false,"reason":"missing"})"));
  EXPECT_TRUE(desktop.on_channel("overlay:book").empty());
}

TEST_F(ReaderControl, ABookPlaysKeepsTheDisplayAwakeAndPausingReleasesIt) {
  EXPECT_EQ(toggle(), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(state->reader.state, ReaderState::playing);
  const Json band = last("overlay:book");
  EXPECT_EQ(band["active"], true);
  EXPECT_EQ(band["paused"], false);
  EXPECT_TRUE(band["hint"].is_null());
  // The full log is compared, so opening must inhibit exactly once.
  EXPECT_EQ(awake, (std::vector<std::string>{"inhibit Zorvane 正在读书"}));
  EXPECT_TRUE(state->settings.enabled);

  next();
  const Json segment = last("overlay:book-segment");
  // The text is compared and not the parsed object, so the order of the keys counts too. The
  // literal is broken up around the ruby marks because a raw string would not turn \xEE into a
  // byte. The book's "ja" has become "ja-JP" by the time it reaches the band.
  EXPECT_EQ(zv_core::json::to_compact(segment),
            R"({"session":)" + std::to_string(band_session()) +
                R"(,"seq":1,"text":")"
                "\xEE\x80\x80漢\xEE\x80\x81かん\xEE\x80\x82"
                R"(字です。",)"
                R"("head":false,"paraEnd":true,"lang":"ja-JP","progress":0})");

  // The second toggle pauses with the hint "user" and gives the display back. The third resumes
  // and has to inhibit again, since the first cookie is gone.
  EXPECT_EQ(toggle(), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(last("overlay:book")["hint"], "user");
  EXPECT_EQ(awake.back(), "release 7");
  books::toggle_reading(*state);
  EXPECT_EQ(awake.back(), "inhibit Zorvane 正在读书");
}

TEST_F(ReaderControl, WithBookSpeakTheNextSegmentWaitsForTheReadAloud) {
  state->settings.bookSpeak = true;
  books::read_book(*state, id);
  next();
  // Speech starts when the band reports the segment as shown, not when it is sent; 1 is the
  // sequence number of the first segment.
  overlay::on_book_shown(*state, band_session(), 1);
  EXPECT_EQ(spoken, (std::vector<std::string>{"かん字です。/ja-JP"}));
  const size_t before = desktop.on_channel("overlay:book-segment").size();
  next();
  EXPECT_EQ(desktop.on_channel("overlay:book-segment").size(), before) << "held back behind speech";
  // No further next() is made: the request held back above must be remembered and served once
  // speech is over, which happens through the loop.
  speech_done(Json{{"ok", true}});
  pump_until([&] { return desktop.on_channel("overlay:book-segment").size() > before; });
  EXPECT_EQ(last("overlay:book-segment")["text"], "二つ目。");
}

TEST_F(ReaderControl, TurningBookSpeakOffReleasesAWaitingBand) {
  state->settings.bookSpeak = true;
  books::read_book(*state, id);
  next();
  overlay::on_book_shown(*state, band_session(), 1);
  // This request is left waiting, as speech_done is never called in this test.
  next();
  const size_t before = desktop.on_channel("overlay:book-segment").size();
  state->settings.bookSpeak = false;
  books::refresh_reading(*state);
  // Exactly one segment, and without pumping: the refresh itself serves the waiting request.
  EXPECT_EQ(desktop.on_channel("overlay:book-segment").size(), before + 1);
}

TEST_F(ReaderControl, TheEndMarkerFinishesTheBookWithACutTitle) {
  books::read_book(*state, id);
  // The book has three paragraphs of one segment each, so the fourth request brings the end
  // marker.
  for (int i = 0; i < 4; ++i)
    next();
  const Json end = last("overlay:book-segment");
  ASSERT_EQ(end["end"], true);
  // Being sent the marker does not finish the book; the band's report that the marker is done
  // does.
  overlay::on_book_done(*state, band_session(), end["seq"].get<uint64_t>());
  EXPECT_EQ(state->reader.state, ReaderState::off);
  EXPECT_EQ(last("overlay:book"), Json::parse(R"({"active":false})"));
  // The last two characters of the title, 名啊, give way to an ellipsis inside the book marks.
  EXPECT_EQ(last("overlay:notice")["text"], "《一本很长很长很长很长很长很长很长很长的书…》读完了");
  const bookshelf::Book& book = state->bookshelf.books[0];
  EXPECT_TRUE(book.finished);
  EXPECT_EQ(book.progress, 1);
  EXPECT_EQ(awake.back(), "release 7");
}

TEST_F(ReaderControl, StepsMoveBackAcrossParagraphsAndChaptersAndClearTheLeftMark) {
  // Only the chapter is given, counted from 0, so reading starts at the first paragraph of the
  // second chapter.
  const Json second_chapter = Json::parse(R"({"ch": 1})");
  books::read_book(*state, id, &second_chapter);
  next();
  // Put there by hand so that the step has a mark to clear.
  state->reader.left = zv_core::reader::LeftMark{{0, 0, 0}, 0, 0, 0};
  EXPECT_EQ(books::step_book_position(*state, -1), Json::parse(R"({"ok":true})"));
  EXPECT_FALSE(state->reader.left);
  // Stepping back from {1,0,0} lands on the last paragraph of the chapter before, index 1, and not
  // on that chapter's start.
  EXPECT_EQ(state->reader.pos, (bookshelf::ReadingPos{0, 1, 0}));
  books::step_book_position(*state, -1);
  EXPECT_EQ(state->reader.pos, (bookshelf::ReadingPos{0, 0, 0}));
  // A step back from the very first paragraph stays where it is.
  books::step_book_position(*state, -1);
  EXPECT_EQ(state->reader.pos, (bookshelf::ReadingPos{0, 0, 0}));
  books::stop_reading(*state);
  EXPECT_EQ(books::step_book_position(*state, 1), Json::parse(R"({"ok":false})"));
}

TEST_F(ReaderControl, BandMessagesFromOtherWindowsOrOldSessionsAreIgnored) {
  books::read_book(*state, id);
  const size_t before = desktop.on_channel("overlay:book-segment").size();
  // A valid message. It is sent from the wrong window first and from the right one last, so the
  // window alone makes the difference.
  const Json next_message = Json{{"session", band_session()}};
  overlay::handle_book_channel(*state, "overlay-2", "book-next", {next_message});
  // A session must be a whole number; a fraction is dropped, not rounded to a session that might
  // exist.
  overlay::handle_book_channel(*state, "overlay-1", "book-next", {Json{{"session", 1.5}}});
  overlay::handle_book_channel(*state, "overlay-1", "book-next", {Json{{"session", 999}}});
  EXPECT_EQ(desktop.on_channel("overlay:book-segment").size(), before);
  overlay::handle_book_channel(*state, "overlay-1", "book-next", {next_message});
  EXPECT_EQ(desktop.on_channel("overlay:book-segment").size(), before + 1);
}

TEST_F(ReaderControl, AHeldBandOffersTheHeldTextAndItsParagraphs) {
  state->settings.bookLookup = true;
  books::read_book(*state, id);
  // Two requests put segments 1 and 2 on the band, the ones that the hold below names.
  next();
  next();
  std::vector<books::BandHoldContent> offered;
  state->reader_control.offer_lookup = [&](core::CoreState&, books::BandHoldContent held) {
    offered.push_back(std::move(held));
  };
  Json message =
      Json::parse(R"({"held": true, "band": {"top": 10, "bottom": 80}, "seqs": [1, 2]})");
  message["session"] = band_session();
  overlay::handle_book_channel(*state, "overlay-1", "book-hold", {message});
  ASSERT_EQ(offered.size(), 1u);
  // The key is the session and the held segments: in session 3 it would be "3:1,2". The same hold
  // gives the same key, which is how a popup already showing that text is recognised.
  EXPECT_EQ(offered[0].key, std::to_string(band_session()) + ":1,2");
  // The ruby reading is dropped. The held text runs on without a break, while the context puts
  // each paragraph on a line of its own.
  EXPECT_EQ(offered[0].content["text"], "漢字です。二つ目。");
  EXPECT_EQ(offered[0].content["context"], "漢字です。\n二つ目。");
  EXPECT_TRUE(state->lookup.band_held);
  // A list of 65 entries and one with a fraction in it are refused whole; the valid entry 1 is not
  // picked out of the second.
  EXPECT_FALSE(overlay::parse_held_seqs(Json(std::vector<int>(65, 1))));
  EXPECT_FALSE(overlay::parse_held_seqs(Json::parse("[1, 2.5]")));
  // A release needs neither a band range nor segments.
  overlay::handle_book_channel(*state, "overlay-1", "book-hold",
                               {Json{{"session", band_session()}, {"held", false}}});
  EXPECT_FALSE(state->lookup.band_held);
}

// What a hold does with the popup as it stands: the pointer may come back to the band from an
// open popup, or the user may have closed the popup or be working in it.
TEST_F(ReaderControl, AHoldLeavesAPopupAloneThatShowsItOrIsInUse) {
  state->settings.bookLookup = true;
  books::read_book(*state, id);
  next();
  // The key of a hold on segment 1 alone. Adding ",2" to it makes the key of another text.
  const std::string key = std::to_string(band_session()) + ":1";
  struct Case {
    const char* name;
    bool shown;
    std::string shown_key;
    bool dismissed;
    bool busy;
    bool offered;
  };
  // A popup on screen does not stop an offer as long as its key differs. A dismissal stops it with
  // nothing on screen, and a busy popup stops it even though the text is another.
  const std::vector<Case> cases{
      {"nothing on screen", false, "", false, false, true},
      {"the popup shows this very text", true, key, false, false, false},
      {"the popup shows other text", true, key + ",2", false, false, true},
      {"the user closed the popup during this hold", false, "", true, false, false},
      {"the user works in the popup", true, key + ",2", false, true, false},
  };
  for (const Case& c : cases) {
    int offered = 0;
    state->reader_control.offer_lookup = [&](core::CoreState&, books::BandHoldContent) {
      ++offered;
    };
    state->lookup.shown = c.shown;
    state->lookup.shown_key = c.shown_key;
    state->lookup.dismissed = c.dismissed;
    state->lookup.busy = c.busy;
    // Calls the handler directly with segment 1 and a band from 10 to 80, so no message is parsed
    // here.
    overlay::on_book_hold(*state, overlay::BookHold{{1}, 10, 80});
    EXPECT_EQ(offered, c.offered ? 1 : 0) << c.name;
    // The hold is recorded even if nothing is offered.
    EXPECT_TRUE(state->lookup.band_held) << c.name;
  }
}

// Letting go of the band while the popup shows keeps it for the pointer on its way there; a
// popup not shown yet is given up. Either way the next hold may open it again.
TEST_F(ReaderControl, ReleasingTheBandHidesOnlyAPopupNotShownYet) {
  // No book is opened: the lookup state is set by hand, and releasing must work from that alone.
  for (const bool shown : {true, false}) {
    state->lookup.band_held = true;
    state->lookup.dismissed = true;
    state->lookup.shown = shown;
    state->lookup.shown_key = shown ? "1:1" : "";
    // Pending in both rounds, so that the difference afterwards comes from shown alone.
    state->lookup.pending = lookup::PendingContent{};
    // An empty hold stands for letting go of the band.
    overlay::on_book_hold(*state, std::nullopt);
    EXPECT_FALSE(state->lookup.band_held);
    EXPECT_FALSE(state->lookup.dismissed);
    EXPECT_EQ(state->lookup.shown, shown);
    EXPECT_EQ(state->lookup.pending.has_value(), shown) << "pending content dropped when hidden";
  }
}

// A book whose chapters are not in memory (after a restart, or after another book was looked
// at) is read off the core: a request that comes meanwhile is answered first. The chapters file
// is a pipe filled only once the request was answered, so the read is still going on then
// however the threads are scheduled. A chapters file that cannot be read answers missing.
TEST_F(ReaderControl, ABookNotInMemoryOpensOnceItsChaptersAreRead) {
  const auto file = bookshelf::chapter_file_path(state->bookshelf.folder, id);
  // Saved before the file is replaced, since the readable round feeds this text through the pipe.
  const std::string chapters = zv_test::read_file(file);
  for (const bool readable : {true, false}) {
    // The first round leaves the book open; without the stop the second would start from a book
    // already being read.
    books::stop_reading(*state);
    // Keeping another book's entry pushes this one's chapters out of memory, which forces a read
    // from the file.
    zv_core::bookshelf::keep_chapters(state->bookshelf, "another", nullptr);
    std::filesystem::remove(file);
    // Opening a pipe for reading blocks until a writer opens it, so the read cannot finish before
    // the write below.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    std::vector<std::string> answered;
    std::optional<Json> opened;
    books::read_book(*state, id, nullptr, [&](core::CoreState&, Json answer) {
      answered.push_back("open");
      opened = std::move(answer);
    });
    state->tx.post_job(ipc::Job([&](core::CoreState&) { answered.push_back("request"); }));
    pump_until([&] { return !answered.empty(); });
    // Must write into the pipe in place: putting a new file at this path would leave the reader
    // blocked on the old pipe. A lone "{" is cut JSON, so that read fails.
    zv_test::write_file(file, readable ? chapters : "{");
    pump_until([&] { return opened.has_value(); });
    EXPECT_EQ(answered, (std::vector<std::string>{"request", "open"}));
    EXPECT_EQ(*opened, readable ? Json::parse(R"({"ok":true})")
                                : Json::parse(R"({"ok":false,"reason":"missing"})"));
    EXPECT_EQ(state->reader.state, readable ? ReaderState::playing : ReaderState::off);
    EXPECT_EQ(books::book_unreadable(*state, id), !readable);
  }
}

// The tray's word on a book's text: unreadable while its chapters file is gone, and once a read
// of it failed until one succeeds; never for the book open in memory.
TEST_F(ReaderControl, ABookIsUnreadableWhileItsFileIsGoneOrOnceAReadOfItFailed) {
  const auto file = bookshelf::chapter_file_path(state->bookshelf.folder, id);
  const std::string chapters = zv_test::read_file(file);
  EXPECT_FALSE(books::book_unreadable(*state, id));
  std::filesystem::remove(file);
  // No book is being read yet, so the missing file alone decides. Putting it back clears the
  // verdict at once, because no read has failed.
  EXPECT_TRUE(books::book_unreadable(*state, id));
  zv_test::write_file(file, chapters);
  EXPECT_FALSE(books::book_unreadable(*state, id));

  // Each call first pushes the chapters out of memory, so that asking for chapter 0 has to read
  // the file again.
  const auto chapter = [&] {
    bookshelf::keep_chapters(state->bookshelf, "another", nullptr);
    std::optional<Json> answer;
    books::book_chapter(*state, id, 0, [&](core::CoreState&, Json given) { answer = given; });
    pump_until([&] { return answer.has_value(); });
  };
  zv_test::write_file(file, "{\"version\": 1, \"chapters\": [");
  chapter();
  EXPECT_TRUE(books::book_unreadable(*state, id)) << "a cut file";
  zv_test::write_file(file, chapters);
  // A good file is not enough after a failed read: the failure is remembered until a read
  // succeeds, as the next call does.
  EXPECT_TRUE(books::book_unreadable(*state, id)) << "not read again yet";
  chapter();
  EXPECT_FALSE(books::book_unreadable(*state, id));

  // Answers at once because the read just before left the chapters in memory.
  EXPECT_EQ(read(), Json::parse(R"({"ok":true})"));
  std::filesystem::remove(file);
  EXPECT_FALSE(books::book_unreadable(*state, id)) << "the open book is read from memory";
}

// A book of very many paragraphs has its position table built off the core even when its
// chapters are in memory (just imported), unlike a small book's: the answer comes through the
// loop, not at once, and the table is the book's.
TEST_F(ReaderControl, ABookOfVeryManyParagraphsOpensOffTheCoreEvenFromMemory) {
  zv_core::epub::ParsedBook many;
  many.title = "Many";
  many.language = "en";
  using zv_core::book_text::Paragraphs;
  // 150,000 paragraphs of two characters make 300,000, and 50,000 of four make 200,000. The second
  // chapter therefore starts at 0.6 of the book.
  many.chapters = {{"One", Paragraphs::of(std::vector<std::string>(150'000, "ab")), {}},
                   {"Two", Paragraphs::of(std::vector<std::string>(50'000, "abcd")), {}}};
  const std::string many_id = bookshelf::add_book(state->bookshelf, std::move(many), "m.epub")->id;
  // Shows that the chapters are in memory, so the delay below cannot come from reading a file.
  ASSERT_TRUE(bookshelf::cached_chapters(state->bookshelf, many_id));
  std::optional<Json> opened;
  books::read_book(*state, many_id, nullptr,
                   [&](core::CoreState&, Json answer) { opened = std::move(answer); });
  // Nothing has been pumped yet, so an answer here would mean that the table was built on the
  // core.
  EXPECT_FALSE(opened.has_value());
  pump_until([&] { return opened.has_value(); });
  EXPECT_EQ(*opened, Json::parse(R"({"ok":true})"));
  // Each chapter's share of the 500,000 visible characters.
  EXPECT_DOUBLE_EQ(zv_core::reader::progress_at(state->reader, 1, 0), 0.6);
  // Half of the second chapter is 25,000 × 4 = 100,000 characters, so (300,000 + 100,000) /
  // 500,000 = 0.8.
  EXPECT_DOUBLE_EQ(zv_core::reader::progress_at(state->reader, 1, 25'000), 0.8);
}

// A chapter is made off the core, from memory or from its file (then kept): the answer comes
// through the loop, not at once. An unreadable file, a chapter past the end and an unknown book
// answer null, the last at once.
TEST_F(ReaderControl, ABookChapterIsAnsweredOffTheCore) {
  const Json second = Json::parse(R"({"title":"二","paras":["三つ目。"],"heads":[]})");
  // The spot {0, 6} is paragraph 0 from byte 6: 三つ takes three bytes a character, which leaves 目。.
  // A part also has a "next" key, null here because the chapter ends with it; a whole chapter has
  // no such key.
  const Json second_part = Json::parse(R"({"title":"二","paras":["目。"],"heads":[],"next":null})");
  struct Case {
    const char* what;
    bool in_memory;
    bool readable;
    int64_t index;
    Json answer;
    std::optional<bookshelf::TextSpot> from = std::nullopt;
  };
  // Chapters count from 0, so index 2 is the first one past the end of this book.
  const std::vector<Case> cases = {
      {"in memory", true, true, 1, second},
      {"from its file", false, true, 1, second},
      {"a part from its file", false, true, 1, second_part, bookshelf::TextSpot{0, 6}},
      {"past the end", true, true, 2, nullptr},
      {"unreadable file", false, false, 0, nullptr},
  };
  const std::string file =
      zv_test::read_file(bookshelf::chapter_file_path(state->bookshelf.folder, id));
  for (const Case& c : cases) {
    // Written anew for each case, since a case may need either the good text or the cut one.
    zv_test::write_file(bookshelf::chapter_file_path(state->bookshelf.folder, id),
                        c.readable ? file : "{");
    if (c.in_memory)
      bookshelf::load_chapters(state->bookshelf, id);
    else
      bookshelf::keep_chapters(state->bookshelf, "another", nullptr);
    std::optional<Json> chapter;
    books::book_chapter(
        *state, id, c.index, [&](core::CoreState&, Json answer) { chapter = std::move(answer); },
        c.from);
    // Holds for chapters in memory too, so a caller may rely on the answer never coming inside the
    // call for a book on the shelf.
    EXPECT_FALSE(chapter.has_value()) << c.what;
    pump_until([&] { return chapter.has_value(); });
    EXPECT_EQ(*chapter, c.answer) << c.what;
    // Chapters read from the file stay in memory, also when the index was past the end; a failed
    // read leaves nothing there.
    EXPECT_EQ(bookshelf::cached_chapters(state->bookshelf, id) != nullptr, c.readable) << c.what;
  }
  std::optional<Json> unknown;
  books::book_chapter(*state, "nope", 0, [&](core::CoreState&, Json answer) { unknown = answer; });
  // No pumping before this check: an unknown id is answered within the call.
  EXPECT_EQ(unknown, Json(nullptr));
}

TEST_F(ReaderControl, QuitSavesThePositionReleasesTheDisplayAndSendsNoBandMessage) {
  books::read_book(*state, id);
  next();
  next();
  // Reports segment 1 as done while segment 2 is on the band, so the position to save is the
  // second paragraph, {0,1,0}.
  overlay::on_book_done(*state, band_session(), 1);
  // Counted on all channels, so the quit must send no message at all, not just none to the band.
  const size_t messages = desktop.emitted.size();
  books::quit_reader(*state);
  EXPECT_EQ(desktop.emitted.size(), messages);
  EXPECT_EQ(state->bookshelf.books[0].pos, (bookshelf::ReadingPos{0, 1, 0}));
  EXPECT_EQ(awake.back(), "release 7");
  // The book is still on the shelf, but after the quit no book can be opened any more.
  EXPECT_EQ(read(), Json::parse(R"({"ok":false,"reason":"missing"})"));
}

}  // namespace
}  // namespace zorvane::testing
