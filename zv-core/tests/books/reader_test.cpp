/*
 * Drives a reading session through a small book and checks what it reports. Each fixture test gets
 * a shelf in a temporary folder holding one imported book; opening starts the session on it, each
 * step asks for one segment, and the results are mostly read from the list of effects the session
 * gathers. That list keeps growing, so a test that wants only the effects of its next call clears
 * it first. The book's record on the shelf carries the position from one opening to the next.
 */
#include "zv_core/books/reader.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

namespace bookshelf = zv_core::bookshelf;
namespace reader = zv_core::reader;
namespace json = zv_core::json;
using reader::ReadingPos;
using zv_core::Json;

// Picks the effects of one kind out of the session's variant list, copied in the order they were
// added. The list itself is left as it was, so a second call sees the same effects again.
template <class T>
std::vector<T> effects_of(const reader::ReaderSession& session) {
  std::vector<T> found;
  for (const auto& effect : session.effects)
    if (const T* item = std::get_if<T>(&effect)) found.push_back(*item);
  return found;
}

// Two chapters: "Hi." (3) and "Hello." (6) in the first, a heading and "Bye." in the second.
class Session : public testing::Test {
 protected:
  void SetUp() override {
    bookshelf::init_bookshelf(shelf_, folder_.path());
    shelf_.clock = [] { return int64_t{1700000000000}; };
    zv_core::epub::ParsedBook book;
    book.title = "Book";
    book.chapters = {{"One", {"Hi.", "Hello."}, {}}, {"Two", {"Two", "Bye."}, {0}}};
    id_ = bookshelf::add_book(shelf_, std::move(book), "b.epub")->id;
  }

  reader::ReaderCtx ctx() { return {shelf_, settings_, 1000, true}; }
  reader::ReaderResult open(std::optional<ReadingPos> pos = std::nullopt) {
    return reader::open_book(session_, ctx(), id_, pos);
  }
  void next() { reader::next_segment(session_, shelf_, settings_); }
  // A reference into the shelf, so a test can plant a stored position or read back what a call
  // saved.
  bookshelf::Book& record() { return shelf_.books[0]; }

  zv_test::TempFolder folder_;
  bookshelf::Bookshelf shelf_;
  zv_core::defaults::Settings settings_ = zv_core::defaults::sanitize_settings(Json::object());
  reader::ReaderSession session_;
  std::string id_;
};

TEST_F(Session, OpeningClampsTheStoredPosition) {
  struct Case {
    ReadingPos stored;
    bool finished;
    ReadingPos start;
  };
  // A chapter past the end becomes the start of the last one ({9,4,2} gives {1,0,0}); a paragraph
  // past the end becomes its chapter's last, at offset 0 ({1,7,3} gives {1,1,0}); an offset inside
  // a paragraph is kept. A finished book starts over.
  const Case cases[] = {
      {{0, 1, 0}, false, {0, 1, 0}}, {{9, 4, 2}, false, {1, 0, 0}}, {{1, 7, 3}, false, {1, 1, 0}},
      {{0, 1, 5}, false, {0, 1, 5}}, {{1, 1, 0}, true, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    record().pos = c.stored;
    record().finished = c.finished;
    ASSERT_TRUE(open().ok);
    EXPECT_EQ(session_.pos, c.start) << c.stored.ch << "," << c.stored.para;
    EXPECT_FALSE(record().finished);
    EXPECT_EQ(record().pos.ch, c.start.ch);
  }
}

TEST_F(Session, AnUnknownOrUnreadableBookIsMissingAndChangesNothing) {
  EXPECT_EQ(reader::open_book(session_, ctx(), "nope", std::nullopt).reason, "missing");
  // The import left the chapters in the cache; both it and the file must go, or the open would
  // still find the text.
  shelf_.cache.chapters.reset();
  std::filesystem::remove(bookshelf::chapter_file_path(shelf_.folder, id_));
  EXPECT_EQ(open().reason, "missing");
  EXPECT_EQ(session_.state, reader::ReaderState::off);
  EXPECT_TRUE(session_.effects.empty());
}

TEST_F(Session, SegmentsWalkTheBookThenTheEndMarker) {
  ASSERT_TRUE(open().ok);
  const uint64_t band_session = session_.session;
  // Four calls give the four paragraphs, the fifth gives the end marker.
  for (int i = 0; i < 5; ++i)
    next();
  const auto segments = effects_of<reader::BookSegment>(session_);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].text, "Hi.");
  EXPECT_EQ(segments[0].progress, 0);
  // A segment's progress is within its chapter: "Hello." has 3 of the chapter's 9 characters ahead
  // of it.
  EXPECT_EQ(segments[1].progress, 3.0 / 9.0);
  EXPECT_TRUE(segments[2].head);
  EXPECT_FALSE(segments[3].head);
  EXPECT_TRUE(segments[3].para_end);
  EXPECT_EQ(segments[3].session, band_session);
  const auto ends = effects_of<reader::EndMarker>(session_);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].title, "Book");
  EXPECT_EQ(session_.end_seq, ends[0].seq);
  EXPECT_EQ(session_.pos, (ReadingPos{2, 0, 0}));
  // The status reads the band's oldest segment; the book progress counts characters before it.
  EXPECT_EQ(reader::reading_status(session_, shelf_).progress, 0);
  // With the band emptied and the position past the book, a save must leave the recorded progress
  // as it is.
  session_.band.clear();
  const double before = record().progress;
  reader::save_position(session_, shelf_);
  EXPECT_EQ(record().progress, before);
  EXPECT_EQ(reader::progress_at(session_, 2, 0), 1);
  // Ahead of "Bye." lie 3 + 6 + 3 of the book's 16 characters.
  EXPECT_EQ(reader::progress_at(session_, 1, 1), 12.0 / 16.0);
}

TEST_F(Session, SeekWithoutAPositionRestartsAtTheOldestSegmentOnTheBand) {
  ASSERT_TRUE(open().ok);
  next();
  next();
  const uint64_t before = session_.session;
  // Two segments are on the band, yet the seek goes back to the first of them. The raised session
  // number tells segments sent after the seek from those sent before.
  reader::seek(session_, shelf_, settings_, std::nullopt);
  EXPECT_EQ(session_.pos, (ReadingPos{0, 0, 0}));
  EXPECT_TRUE(session_.band.empty());
  EXPECT_EQ(session_.session, before + 1);
}

TEST_F(Session, ReopeningKeepsTheCacheAndAnOpenAfterAStopIsABoundary) {
  ASSERT_TRUE(open().ok);
  next();
  EXPECT_EQ(effects_of<reader::CardsUpdate>(session_).back().boundary, true);
  session_.effects.clear();
  // Opening again without a stop keeps the segment cache and is no boundary; only after the stop
  // further down is the cache empty and the open a boundary.
  ASSERT_TRUE(open(ReadingPos{1, 0, 0}).ok);
  EXPECT_FALSE(session_.segment_cache.entries.empty());
  EXPECT_EQ(effects_of<reader::CardsUpdate>(session_).back().boundary, false);
  ASSERT_TRUE(reader::stop(session_, ctx()).ok);
  EXPECT_FALSE(reader::stop(session_, ctx()).ok);
  session_.effects.clear();
  ASSERT_TRUE(open().ok);
  EXPECT_TRUE(session_.segment_cache.entries.empty());
  EXPECT_EQ(effects_of<reader::CardsUpdate>(session_).back().boundary, true);
}

TEST_F(Session, PauseTurnsKeepAwakeOffAndTheHintNamesTheReason) {
  ASSERT_TRUE(open().ok);
  EXPECT_TRUE(effects_of<reader::KeepAwake>(session_).back().on);
  session_.effects.clear();
  ASSERT_TRUE(reader::pause(session_, ctx(), "").ok);
  EXPECT_FALSE(reader::pause(session_, ctx(), "user").ok);
  const auto band = std::get<reader::BandOn>(effects_of<reader::BandState>(session_).back());
  EXPECT_TRUE(band.paused);
  EXPECT_EQ(band.hint, std::optional<std::string>("user"));
  EXPECT_FALSE(effects_of<reader::KeepAwake>(session_).back().on);
}

TEST_F(Session, DroppingASpeechWaitSendsTheSegmentTheBandAskedFor) {
  ASSERT_TRUE(open().ok);
  next();
  // Puts the session by hand into a wait for speech while the band has already asked for the next
  // segment. Dropping the wait must send that segment once and clear the request.
  session_.speech_wait_seq = session_.seq;
  session_.next_requested = true;
  session_.effects.clear();
  reader::cancel_pending_speech(session_, shelf_, settings_);
  EXPECT_EQ(effects_of<reader::CancelSpeech>(session_).size(), 1u);
  EXPECT_EQ(effects_of<reader::BookSegment>(session_).size(), 1u);
  EXPECT_FALSE(session_.next_requested);
}

// Progress counts the visible characters ahead of a paragraph, in the book and within its
// chapter, whatever the paragraphs hold (short or long ASCII, wide text, ruby marks) and on
// each side of the stretches the table counts in one step.
TEST_F(Session, ProgressCountsTheVisibleCharactersAheadOfEachParagraph) {
  const std::string kinds[] = {"ab.",
                               std::string(200, 'w'),
                               "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x80\x82",
                               "\xEE\x80\x80\xE6\xBC\xA2\xEE\x80\x81kan\xEE\x80\x82!",
                               "x",
                               "\xF0\xA0\xAE\xB7"};
  std::vector<std::vector<std::string>> texts;
  zv_core::epub::ParsedBook book;
  book.title = "Counted";
  size_t kind = 0;
  for (const size_t count :
       {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}, size_t{129}}) {
    std::vector<std::string> chapter;
    // The running index goes on from chapter to chapter, and each kind is repeated 1 + count % 5
    // times: once for 65 and 200 paragraphs, four times for 63, five times for 64 and 129.
    for (size_t i = 0; i < count; ++i)
      chapter.push_back(kinds[(kind++ / (1 + count % 5)) % std::size(kinds)]);
    // A stretch of the shortest texts alone, counted at once.
    if (count == 200)
      for (size_t i = 64; i < 192; ++i)
        chapter[i] = "ab.";
    book.chapters.push_back({"C", zv_core::book_text::Paragraphs::of(chapter), {}});
    texts.push_back(std::move(chapter));
  }
  const std::string id = bookshelf::add_book(shelf_, std::move(book), "c.epub")->id;
  ASSERT_TRUE(reader::open_book(session_, ctx(), id, std::nullopt).ok);
  std::vector<std::vector<int64_t>> ahead;  // per chapter, the characters ahead of each paragraph
  int64_t total = 0;
  for (const auto& chapter : texts) {
    // Entry k sums the first k paragraphs, so a chapter has one entry more than it has paragraphs
    // and the last entry is its total.
    ahead.push_back({0});
    for (const std::string& text : chapter)
      ahead.back().push_back(ahead.back().back() +
                             static_cast<int64_t>(zv_core::book_text::visible_length(text)));
    total += ahead.back().back();
  }
  int64_t start = 0;
  for (size_t ch = 0; ch < texts.size(); ++ch) {
    const auto chapter = static_cast<int64_t>(ch);
    for (int64_t para = 0; para <= static_cast<int64_t>(texts[ch].size()) + 1; ++para) {
      // A paragraph index equal to the size has the whole chapter ahead of it; one further falls
      // back to the chapter's start, as paragraph 0 does.
      const bool inside = para > 0 && para <= static_cast<int64_t>(texts[ch].size());
      const int64_t within = inside ? ahead[ch][static_cast<size_t>(para)] : 0;
      EXPECT_EQ(reader::progress_at(session_, chapter, para),
                static_cast<double>(start + within) / static_cast<double>(total))
          << ch << ":" << para;
    }
    start += ahead[ch].back();
  }
  EXPECT_EQ(reader::progress_at(session_, -1, 0), 0);
  EXPECT_EQ(reader::progress_at(session_, static_cast<int64_t>(texts.size()), 0), 1);
  // Within its chapter, as each segment carries it.
  for (const ReadingPos at : {ReadingPos{1, 0, 0}, ReadingPos{2, 62, 0}, ReadingPos{3, 63, 0},
                              ReadingPos{4, 64, 0}, ReadingPos{5, 64, 0}, ReadingPos{5, 130, 0},
                              ReadingPos{5, 199, 0}, ReadingPos{6, 128, 0}}) {
    // Leaves just the one segment of this position to look at. Paragraphs 64 and 130 of chapter 5
    // lie in its stretch of "ab." texts; the other positions name the last paragraph of their
    // chapter.
    session_.effects.clear();
    ASSERT_TRUE(reader::open_book(session_, ctx(), id, at).ok);
    next();
    const auto segments = effects_of<reader::BookSegment>(session_);
    ASSERT_EQ(segments.size(), 1u);
    const auto& chapter = ahead[static_cast<size_t>(at.ch)];
    const double expected = at.para == 0
                                ? 0
                                : static_cast<double>(chapter[static_cast<size_t>(at.para)]) /
                                      static_cast<double>(chapter.back());
    EXPECT_EQ(segments[0].progress, expected) << at.ch << ":" << at.para;
  }
}

TEST(LeftMinutes, RoundsToWholeMinutesAtLeastOne) {
  // The two times passed below differ by the first number: 89999 ms is just under a minute and a
  // half and rounds down, 90000 ms rounds up to 2, and no time left still reads as 1.
  const std::pair<int64_t, int64_t> cases[] = {{0, 1}, {29999, 1}, {89999, 1}, {90000, 2}};
  for (const auto& [ms, minutes] : cases)
    EXPECT_EQ(reader::left_minutes({{}, 1000, 1000 + ms, 0}), minutes) << ms;
}

TEST(ReadingStatus, AnOffSessionHasOnlyStateAndBookId) {
  bookshelf::Bookshelf shelf;
  EXPECT_EQ(json::to_compact(reader::reading_status_json(reader::reading_status({}, shelf))),
            R"({"state":"off","bookId":null})");
}

}  // namespace
