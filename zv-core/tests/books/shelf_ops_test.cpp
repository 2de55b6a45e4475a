/*
 * Checks a shelf of imported books against a real temporary folder: importing, deleting, patching,
 * and reading the text back whole or in parts. An import writes a chapters file with a mark beside
 * it and adds a record in memory, and the imported text then sits in the shelf's cache. Loading
 * through the shelf uses that cache, so a test that rewrites a chapters file first imports another
 * book to push the old text out. Reading by folder and id has no shelf to ask and goes to the
 * file. The larger tests compare what is read with what a general JSON parse of the same bytes
 * gives.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace {

namespace fs = std::filesystem;
namespace bookshelf = zv_core::bookshelf;
namespace json = zv_core::json;
namespace store = zv_core::store;
using zv_core::Json;
using zv_core::book_text::BookChapter;
using zv_core::book_text::Paragraphs;
using zv_core::epub::ParsedBook;

// Makes a book of one chapter whose first paragraph is its heading.
ParsedBook parsed(std::string title, std::string author, std::vector<std::string> paras,
                  std::string language = "") {
  ParsedBook book;
  book.title = std::move(title);
  book.author = std::move(author);
  book.language = std::move(language);
  book.chapters.push_back({"One", Paragraphs::of(paras), {0}});
  return book;
}

class Shelf : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp puts the name it picked into the buffer it is given, so the pattern has to be a
    // string that can be written to.
    std::string pattern = (fs::temp_directory_path() / "zv-shelf-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    bookshelf::init_bookshelf(shelf_, folder_);
    // Reads the fixture's field at each call, so a test moves the shelf's time by changing now_.
    shelf_.clock = [this] { return now_; };
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string add(ParsedBook book, const std::string& file = "f.epub") {
    const auto outcome = bookshelf::add_book(shelf_, std::move(book), file);
    // An EXPECT, because an ASSERT returns without a value and cannot stand in a function that
    // returns a string. The reason is only evaluated when the check fails, when there is an error
    // to ask for.
    EXPECT_TRUE(outcome.ok()) << outcome.error().reason;
    return outcome->id;
  }

  fs::path folder_;
  bookshelf::Bookshelf shelf_;
  int64_t now_ = 1700000000000;
};

TEST_F(Shelf, AnImportWritesTheChaptersFileAndARecordCountingVisibleCharacters) {
  // A ruby group counts its base only; 𠮷 is two UTF-16 code units.
  const std::string ruby = "\xEE\x80\x80漢\xEE\x80\x81かん\xEE\x80\x82𠮷";
  const std::string id = add(parsed("  Title ", "Au", {"Head", ruby}));
  ASSERT_EQ(shelf_.books.size(), 1u);
  const bookshelf::Book& book = shelf_.books[0];
  EXPECT_EQ(book.title, "Title");
  // "Head" counts 4; the second paragraph counts 1 for the base and 2 for the last character, with
  // the reading and the marks left out.
  EXPECT_EQ(book.chars, 4u + 3u);
  ASSERT_EQ(book.chapters.size(), 1u);
  EXPECT_EQ(book.chapters[0].paras, 2u);
  EXPECT_EQ(book.added_at, static_cast<double>(now_));
  EXPECT_TRUE(shelf_.changed);
  EXPECT_TRUE(shelf_.store.dirty);
  // Pins the exact bytes on disk: no blanks, and wide characters and ruby marks written as plain
  // UTF-8 rather than as escapes.
  EXPECT_EQ(zv_test::read_file(bookshelf::chapter_file_path(shelf_.folder, id)),
            R"({"version":1,"chapters":[{"title":"One","paras":["Head",")" + ruby +
                R"("],"heads":[0]}]})");
}

TEST_F(Shelf, ADuplicateAnswersTheFirstIdEvenWhenTheShelfIsFull) {
  const std::string first = add(parsed("T", "A", {"text"}));
  // Only the title differs between these books, and that is enough to make each a book of its own.
  // Starting at 1 counts the book already added, so the shelf ends up exactly full.
  for (size_t i = 1; i < bookshelf::kShelfLimit; ++i)
    add(parsed("T" + std::to_string(i), "A", {"text"}));
  // Cleared so that the check below shows whether the duplicate alone marks the shelf as changed.
  shelf_.changed = false;
  const auto again = bookshelf::add_book(shelf_, parsed("T", "A", {"text"}), "x.epub");
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again->id, first);
  EXPECT_EQ(again->existed, std::optional<bool>(true));
  EXPECT_FALSE(shelf_.changed);
  // The same full shelf that answered the duplicate refuses a new book, so the search for a
  // duplicate has to come before the check of the limit.
  const auto full = bookshelf::add_book(shelf_, parsed("New", "A", {"text"}), "x.epub");
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.error().reason, "full");
  EXPECT_EQ(full.error().message, "书架放满了（最多 200 本），先删几本再导入。");
  EXPECT_EQ(shelf_.books.size(), bookshelf::kShelfLimit);
  const auto files = std::count_if(
      fs::directory_iterator(shelf_.folder), fs::directory_iterator(),
      [](const fs::directory_entry& entry) { return entry.path().extension() == ".json"; });
  EXPECT_EQ(static_cast<size_t>(files), bookshelf::kShelfLimit)
      << "no chapters file left of a book not put on the shelf";
}

// An import leaves a mark beside its chapters file until a start finds the book in books.json,
// so a start can tell an import killed before its record was saved; a duplicate writes nothing
// and a deletion takes its file and its mark.
TEST_F(Shelf, AMarkStaysBesideAnImportUntilAStartFindsItsRecord) {
  const auto marked = [&](const std::string& id) {
    return fs::exists(bookshelf::unshelved_mark_path(shelf_.folder, id));
  };
  const auto has_chapters = [&](const std::string& id) {
    return fs::exists(bookshelf::chapter_file_path(shelf_.folder, id));
  };
  const std::string saved = add(parsed("Saved", "A", {"x"}));
  EXPECT_TRUE(marked(saved));
  // Puts books.json on disk with "Saved" alone. The two books added after it are known only in
  // memory, as if the program had been killed before the next save.
  bookshelf::save_books(shelf_.store, shelf_.books, 1);
  const std::string unsaved = add(parsed("Unsaved", "A", {"y"}));
  const std::string deleted = add(parsed("Deleted", "A", {"z"}));
  EXPECT_TRUE(bookshelf::delete_book(shelf_, deleted));
  // The text stays, marked, until books.json without the book is on disk.
  EXPECT_TRUE(marked(deleted));
  EXPECT_TRUE(has_chapters(deleted));
  bookshelf::remove_deleted_chapters(shelf_, deleted);
  EXPECT_FALSE(marked(deleted));
  EXPECT_FALSE(has_chapters(deleted));
  // A duplicate of a book that is already there, so the count below must not rise: one mark is
  // left for "Saved" and one for "Unsaved".
  add(parsed("Saved", "A", {"x"}));
  const auto marks = std::count_if(
      fs::directory_iterator(shelf_.folder), fs::directory_iterator(),
      [](const fs::directory_entry& entry) { return entry.path().extension() == ".unshelved"; });
  EXPECT_EQ(marks, 2);

  // A second shelf on the same folder plays the next start of the program: it knows only what
  // books.json holds. The records have to be loaded before the leftovers are removed, since a
  // marked text is judged by whether its record was found.
  bookshelf::Bookshelf next;
  bookshelf::init_bookshelf(next, folder_);
  bookshelf::load_books(next, 0);
  testing::internal::CaptureStderr();
  bookshelf::remove_leftover_chapters(next);
  const std::string log = testing::internal::GetCapturedStderr();
  // The log names the removed text alone; taking away the mark of the book that was found is
  // silent. In both cases the mark goes, but only the unrecorded book loses its chapters file.
  EXPECT_EQ(log, "[bookshelf] 删除了没有记录的正文 " + unsaved + ".json\n");
  EXPECT_FALSE(marked(saved));
  EXPECT_TRUE(has_chapters(saved));
  EXPECT_FALSE(marked(unsaved));
  EXPECT_FALSE(has_chapters(unsaved));
}

TEST_F(Shelf, AMissingTitleFallsBackToTheFileNameWithoutItsExtension) {
  // The extension is cut whatever its case. The second file name has nothing before its extension,
  // so that book gets the fixed title for unnamed books.
  add(parsed("", "", {"x"}), "Some Book.EPUB");
  add(parsed("", "", {"y"}), ".epub");
  EXPECT_EQ(shelf_.books[0].title, "Some Book");
  EXPECT_EQ(shelf_.books[1].title, "未命名的书");
}

TEST_F(Shelf, AChaptersFileThatCannotBeWrittenLeavesTheShelfUnchanged) {
  fs::remove_all(shelf_.folder);
  // A file where the folder should be.
  zv_test::write_file(shelf_.folder, "x");
  const auto outcome = bookshelf::add_book(shelf_, parsed("T", "A", {"x"}), "f.epub");
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().reason, "save");
  // Only the fixed opening of the message is compared; what follows it is left open.
  EXPECT_TRUE(outcome.error().message.starts_with("这本书存不下来："));
  EXPECT_TRUE(shelf_.books.empty());
  EXPECT_FALSE(shelf_.changed);
}

TEST(GuessBookLang, DeclaredLanguageWinsOnlyWhenTheTextAgrees) {
  struct Case {
    const char* declared;
    const char* text;
    const char* guess;
  };
  // The declared code is trimmed, and its case and underscore do not matter (" EN_gb " gives
  // en-GB); a bare language gets a region ("fr" gives fr-FR). "ja" on a text in simplified Chinese
  // loses to the text, and with nothing declared the text alone decides.
  const Case cases[] = {
      {"zh-Hant", "這是一本書。", "zh-TW"}, {"fr", "Bonjour le monde", "fr-FR"},
      {"ja", "这是一本书", "zh-CN"},        {"", "Hello world", "en-US"},
      {" EN_gb ", "Hello", "en-GB"},        {"de", "Hallo", "de-DE"},
  };
  for (const Case& c : cases) {
    const std::vector<BookChapter> chapters{{"c", {c.text}, {}}};
    EXPECT_EQ(bookshelf::guess_book_lang(chapters, c.declared), c.guess) << c.declared;
  }
}

TEST_F(Shelf, DeletingKeepsTheChaptersOfASecondRecordWithTheSameId) {
  const std::string id = add(parsed("T", "A", {"text"}));
  // Two records now share one id and so one chapters file. The file may only go when the last of
  // them is deleted, or the twin would be left without its text.
  shelf_.books.push_back(shelf_.books[0]);
  shelf_.books.back().title = "Twin";
  EXPECT_TRUE(bookshelf::delete_book(shelf_, id));
  bookshelf::remove_deleted_chapters(shelf_, id);
  EXPECT_TRUE(fs::exists(bookshelf::chapter_file_path(shelf_.folder, id)));
  ASSERT_TRUE(bookshelf::load_chapters(shelf_, id));
  EXPECT_TRUE(bookshelf::delete_book(shelf_, id));
  bookshelf::remove_deleted_chapters(shelf_, id);
  EXPECT_FALSE(fs::exists(bookshelf::chapter_file_path(shelf_.folder, id)));
  // Both records are gone by now, so there is nothing left to delete and the answer is false.
  EXPECT_FALSE(bookshelf::delete_book(shelf_, id));
  // Already gone: still a deletion.
  const std::string other = add(parsed("U", "A", {"text"}));
  fs::remove(bookshelf::chapter_file_path(shelf_.folder, other));
  EXPECT_TRUE(bookshelf::delete_book(shelf_, other));
  bookshelf::remove_deleted_chapters(shelf_, other);
  EXPECT_FALSE(fs::exists(bookshelf::unshelved_mark_path(shelf_.folder, other)));
}

TEST_F(Shelf, PatchesChangeOnlyANonEmptyTitleAndASpeechLanguage) {
  const std::string id = add(parsed("T", "A", {"Hello there"}));
  // The answer tells whether the book was found, not whether anything changed: a blank title, an
  // unknown language and a patch that is not an object all give true and leave the book alone.
  // Only the unknown id at the end gives false.
  EXPECT_TRUE(bookshelf::update_book(shelf_, id, Json::parse(R"({"title": "  "})")));
  EXPECT_EQ(shelf_.books[0].title, "T");
  EXPECT_TRUE(bookshelf::update_book(shelf_, id, Json::parse(R"({"lang": "ja-JP", "x": 1})")));
  EXPECT_EQ(bookshelf::effective_lang(shelf_.books[0]), "ja-JP");
  EXPECT_TRUE(bookshelf::update_book(shelf_, id, Json::parse(R"({"lang": "auto"})")));
  // With "auto" the language in effect is the one guessed at import, so going back to it undoes
  // the choice made above.
  EXPECT_EQ(bookshelf::effective_lang(shelf_.books[0]), shelf_.books[0].guess);
  EXPECT_TRUE(bookshelf::update_book(shelf_, id, Json::parse(R"({"lang": "xx"})")));
  EXPECT_EQ(shelf_.books[0].lang, "auto");
  EXPECT_TRUE(bookshelf::update_book(shelf_, id, Json(5)));
  EXPECT_FALSE(bookshelf::update_book(shelf_, "nope", Json::object()));
}

TEST_F(Shelf, ChaptersComeFromTheFileOnceAndBadEntriesAreSkipped) {
  // Loads on every call, so each check below also tests whether the file or the cache answers.
  const auto chapter = [this](const std::string& book, int64_t index) {
    return bookshelf::get_chapter(bookshelf::load_chapters(shelf_, book), index);
  };
  const std::string id = add(parsed("T", "A", {"a"}));
  // Another import replaces the cache, so the next load reads the file.
  add(parsed("U", "A", {"b"}));
  // The number and the empty text drop out of the paragraphs. Of the headings, 1.5 and "2" drop
  // out for not being whole numbers, and -0 reads as 0. The second chapter's paragraphs are no
  // list, so it stays in its place with none.
  zv_test::write_file(bookshelf::chapter_file_path(shelf_.folder, id),
                      R"({"chapters":[{"title":"C","paras":["p",1,"","q"],"heads":[1,1.5,"2",-0]},)"
                      R"({"paras":3}]})");
  const Json first = chapter(id, 0);
  EXPECT_EQ(json::to_compact(first), R"({"title":"C","paras":["p","q"],"heads":[1,0]})");
  EXPECT_EQ(json::to_compact(chapter(id, 1)), R"({"title":"","paras":[],"heads":[]})");
  EXPECT_TRUE(chapter(id, 2).is_null());
  EXPECT_TRUE(chapter(id, -1).is_null());
  // Served from the cache now: a broken file does not matter until the cache moves on.
  zv_test::write_file(bookshelf::chapter_file_path(shelf_.folder, id), "{");
  EXPECT_FALSE(chapter(id, 0).is_null());
  EXPECT_TRUE(chapter("nope", 0).is_null());
}

// Every part of a chapter, asked for in turn from its start as a page does.
std::vector<Json> chapter_parts(const bookshelf::Chapters& chapters, size_t budget) {
  std::vector<Json> parts;
  bookshelf::TextSpot from;
  for (;;) {
    parts.push_back(bookshelf::get_chapter(chapters, 0, from, budget));
    // A reference into the last part, good only until the next one is pushed; the spot is
    // therefore copied out before the loop goes round.
    const Json& next = parts.back()["next"];
    // A null "next" is the regular end. The bound on the number of parts ends the loop even if the
    // spots stopped moving forward, so such a mistake fails a check instead of hanging the test.
    if (next.is_null() || parts.size() > 10000) return parts;
    from = {next[0].get<int64_t>(), next[1].get<int64_t>()};
  }
}

// A chapter of very many short paragraphs comes in parts of a few thousand paragraphs each (2048),
// whatever their bytes, and they put together are the chapter.
TEST(ChapterParts, AreCutAtTheirParagraphsTooWhenTheTextIsShort) {
  constexpr size_t kPartParas = 2048;
  std::vector<std::string> paras;
  for (size_t i = 0; i < 3 * kPartParas + 5; ++i)
    paras.push_back(i % 7 == 0 ? "" : "p" + std::to_string(i));
  const auto shared = std::make_shared<const std::vector<BookChapter>>(
      std::vector<BookChapter>{{"C", Paragraphs::of(paras), {}}});
  std::vector<std::string> joined;
  const std::vector<Json> parts = chapter_parts(shared, bookshelf::kChapterPartBytes);
  // 3 * 2048 + 5 = 6149 paragraphs make three full parts and one of five. The empty paragraphs,
  // every seventh, count toward a part like the others.
  EXPECT_EQ(parts.size(), 4u);
  for (const Json& part : parts) {
    EXPECT_LE(part["paras"].size(), kPartParas);
    // Texts are simply put in a row here: cuts fall between paragraphs, so no piece has to be
    // joined to the one before it.
    for (const Json& text : part["paras"])
      joined.push_back(text.get<std::string>());
  }
  EXPECT_EQ(joined, paras);
}

// The chapter's text comes back whole from its parts, however small they are: no part is over
// its budget, and none cuts a character or a ruby group.
TEST(ChapterParts, PutTogetherTheyAreTheChapter) {
  const std::string ruby =
      "\xEE\x80\x80"
      "漢字"
      "\xEE\x80\x81"
      "かんじ"
      "\xEE\x80\x82";
  // Among these are empty paragraphs that have to come back as entries of their own, one of 5003
  // bytes that is longer than most budgets, 300 empty ones with no text bytes at all, characters
  // of three and four bytes, and ruby groups of 24 bytes each.
  const std::vector<std::vector<std::string>> chapters = {
      {"The cat sat on the mat.", "", "A dog ran."},
      {std::string(5000, 'x') + "end"},
      {"風が吹く𠮷野家" + ruby + "の話" + ruby + ruby + "。", "", "", "", "𠮷𠮷𠮷"},
      {std::vector<std::string>(300, "")},
      {"ab" + ruby + std::string(40, 'y')},
  };
  for (size_t budget : {size_t{8}, size_t{9}, size_t{13}, size_t{30}, size_t{100}, size_t{4096},
                        bookshelf::kChapterPartBytes}) {
    for (const auto& paras : chapters) {
      const auto shared = std::make_shared<const std::vector<BookChapter>>(
          std::vector<BookChapter>{{"C", Paragraphs::of(paras), {0}}});
      const std::string what = "budget " + std::to_string(budget) + ", first paragraph " +
                               paras[0].substr(0, 12) + " of " + std::to_string(paras.size());
      std::vector<std::string> joined;
      // Set when the last part stopped inside a paragraph, so that the first piece of the next
      // part is joined to it instead of starting a new paragraph. It has to outlive the loop over
      // one part.
      bool continues = false;
      for (const Json& part : chapter_parts(shared, budget)) {
        EXPECT_EQ(part["title"], "C") << what;
        EXPECT_EQ(part["heads"], Json::array({0})) << what;
        size_t bytes = 0;
        for (const Json& piece : part["paras"]) {
          const std::string text = piece.get<std::string>();
          bytes += text.size();
          // A UTF-8 byte of the form 10xxxxxx is never the first of a character, so a piece that
          // opened with one would show a cut inside a character.
          EXPECT_TRUE(text.empty() || (static_cast<unsigned char>(text[0]) & 0xC0) != 0x80) << what;
          if (continues && !joined.empty())
            joined.back() += text;
          else
            joined.push_back(text);
          // Only the first piece of a part can carry on an earlier paragraph; those after it start
          // their own. It is cleared before the early continue, so small budgets get this too.
          continues = false;
          // The marks of a group are in one piece (a piece that opens one closes it), unless
          // the group is larger than a part.
          if (budget < 100) continue;
          size_t opened = 0;
          for (size_t at = text.find("\xEE\x80\x80"); at != std::string::npos;
               at = text.find("\xEE\x80\x80", at + 1))
            ++opened;
          size_t closed = 0;
          for (size_t at = text.find("\xEE\x80\x82"); at != std::string::npos;
               at = text.find("\xEE\x80\x82", at + 1))
            ++closed;
          EXPECT_EQ(opened, closed) << what;
        }
        // The budget is compared with the bytes of the texts alone, without the JSON around them.
        EXPECT_LE(bytes, budget) << what;
        const Json& next = part["next"];
        // The second number of "next" is a byte within a paragraph: above 0 the cut fell inside
        // it, while 0 means the next part opens a new paragraph. On the last part "next" is null
        // and nothing continues.
        continues = next.is_array() && next[1].get<int64_t>() > 0;
      }
      EXPECT_EQ(joined, paras) << what;
    }
  }
}

// A part asked for from anywhere: past the end there is nothing, a byte inside a character
// starts at the next one, and a chapter that is not there is null.
TEST(ChapterParts, StartWhereTheyAreAsked) {
  const auto chapters = std::make_shared<const std::vector<BookChapter>>(
      std::vector<BookChapter>{{"C", {"ab", "中文"}, {}}});
  struct Case {
    int64_t para;
    int64_t byte;
    std::string answer;
  };
  // Byte 1 of "中文" lies inside its first character (bytes 0 to 2), so the answer starts at byte 3,
  // as it does when 3 is asked for. A byte past the paragraph's end still gives that paragraph, as
  // an empty text, but a paragraph past the chapter's end gives an empty list. Negative numbers
  // count as 0.
  const Case cases[] = {
      {0, 0, R"({"title":"C","paras":["ab","中文"],"heads":[],"next":null})"},
      {0, 1, R"({"title":"C","paras":["b","中文"],"heads":[],"next":null})"},
      {1, 1, R"({"title":"C","paras":["文"],"heads":[],"next":null})"},
      {1, 3, R"({"title":"C","paras":["文"],"heads":[],"next":null})"},
      {1, 99, R"({"title":"C","paras":[""],"heads":[],"next":null})"},
      {2, 0, R"({"title":"C","paras":[],"heads":[],"next":null})"},
      {-5, -5, R"({"title":"C","paras":["ab","中文"],"heads":[],"next":null})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_compact(bookshelf::get_chapter(chapters, 0, {{c.para, c.byte}})), c.answer)
        << c.para << ", " << c.byte;
  // The part ends after "ab", and "next" names paragraph 1, byte 0: the spot to hand back for the
  // following part.
  EXPECT_EQ(json::to_compact(bookshelf::get_chapter(chapters, 0, {{0, 0}}, 8)),
            R"({"title":"C","paras":["ab"],"heads":[],"next":[1,0]})");
  EXPECT_TRUE(bookshelf::get_chapter(chapters, 1, {{0, 0}}).is_null());
  EXPECT_TRUE(bookshelf::get_chapter(nullptr, 0, {{0, 0}}).is_null());
}

// The chapters file is written in pieces and read back straight into the chapters: every text
// comes back as it went, whatever it holds, across the pieces' seams.
TEST_F(Shelf, AChaptersFileGivesBackEveryParagraphAsWritten) {
  // The first text needs every sort of escape, a control character among them; the second is a
  // single text of 300000 bytes. The loop below adds 300000 more, every third of 130 bytes and the
  // others of two, over 13 million bytes in all.
  std::vector<std::string> paras = {"quote \" backslash \\ line\nbreak\ttab \x01 end",
                                    std::string(300000, 'x'), "漢字\xEE\x80\x80かな"};
  for (int i = 0; i < 300000; ++i)
    paras.push_back(i % 3 ? "a." : std::string(130, 'b'));
  const std::string id = add(parsed("T", "A", paras));
  // Pushes the first book out of the cache; without it the load below would hand back the imported
  // chapters and never touch the file.
  add(parsed("U", "A", {"other"}));
  const bookshelf::Chapters chapters = bookshelf::load_chapters(shelf_, id);
  ASSERT_TRUE(chapters);
  ASSERT_EQ(chapters->size(), 1u);
  EXPECT_EQ((*chapters)[0].paras, Paragraphs::of(paras));
  EXPECT_EQ((*chapters)[0].heads, std::vector<uint32_t>{0});
}

// Files of other shapes, as another program or an older one may have written them: a repeated key
// counts with its last value, as in a parsed tree.
TEST_F(Shelf, ChaptersFilesOfEveryShapeReadAsATreeWouldGiveThem) {
  struct Case {
    std::string file;
    std::string first;  // chapter 0 as get_chapter answers it, or "none" when unreadable
  };
  // Wrong values are passed over and broken syntax is not. A chapter that is a number still holds
  // its place as an empty one, and odd items in a list are skipped, but a stray or missing comma,
  // a raw control character, an early end or text after the end make the whole file unreadable.
  // "null" marks a file that reads well but has no first chapter to give.
  const Case cases[] = {
      {R"({"version":1,"chapters":[{"title":"C","paras":["p"],"heads":[0]}]})",
       R"({"title":"C","paras":["p"],"heads":[0]})"},
      {R"( { "chapters" : [ { "heads" : [ ] , "paras" : [ "a\u00e9\ud83d\ude00" ] } ] } )",
       R"({"title":"","paras":["aé😀"],"heads":[]})"},
      {R"({"chapters":[{"title":"A"}],"chapters":[{"title":"B","paras":["x"],"paras":["y"]}]})",
       R"({"title":"B","paras":["y"],"heads":[]})"},
      {R"({"chapters":[{"title":"A","paras":["x"],"paras":5}]})",
       R"({"title":"A","paras":[],"heads":[]})"},
      {R"({"chapters":[7,{"title":"B"}]})", R"({"title":"","paras":[],"heads":[]})"},
      {R"({"chapters":[{"title":"A","paras":[["n"],{"o":1},null,"k"]}],"x":[1,{"y":2}]})",
       R"({"title":"A","paras":["k"],"heads":[]})"},
      // A list read at the cost of its bytes until an element asks for the reader's own steps.
      {R"({"chapters":[{"title":"A","paras":[ "x" , "" ,"y\n", "z"]}]})",
       R"({"title":"A","paras":["x","y\n","z"],"heads":[]})"},
      {R"({"chapters":[{"title":"A","paras":["x",1,"z"],"heads":[0]}]})",
       R"({"title":"A","paras":["x","z"],"heads":[0]})"},
      {R"({"chapters":[{"title":"A","paras":[ ]}]})", R"({"title":"A","paras":[],"heads":[]})"},
      {R"({"chapters":[{"paras":["a",]}]})", "none"},
      {R"({"chapters":[{"paras":["a" "b"]}]})", "none"},
      {"{\"chapters\":[{\"paras\":[\"a\x01\"]}]}", "none"},
      {R"({"chapters":[{"paras":["a")", "none"},
      {R"({"chapters":5})", "null"},
      {R"([{"title":"A"}])", "null"},
      {R"({"chapters":[]} x)", "none"},
      {R"({"chapters":[{"paras":["a)", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) {
    // The offset of the case in the array makes the titles differ. With equal titles the second
    // round would be a duplicate, which writes no file and puts nothing new in the cache.
    const std::string id = add(parsed("T" + std::to_string(&c - cases), "A", {"a"}));
    add(parsed("Other" + std::to_string(&c - cases), "A", {"b"}));
    zv_test::write_file(bookshelf::chapter_file_path(shelf_.folder, id), c.file);
    const bookshelf::Chapters chapters = bookshelf::load_chapters(shelf_, id);
    // "none" means there are no chapters at all, unlike "null", where the chapters are there and
    // the request for the first one is answered with null.
    if (c.first == "none") {
      EXPECT_FALSE(chapters) << c.file;
      continue;
    }
    ASSERT_TRUE(chapters) << c.file;
    EXPECT_EQ(json::to_compact(bookshelf::get_chapter(chapters, 0)), c.first) << c.file;
  }
}

// A chapters file cut anywhere, as a crash or a full disk leaves it, is unreadable: even a cut
// inside the last text, where nothing after it could end it, and in a list of many short texts,
// which is read many at a time.
TEST_F(Shelf, AChaptersFileCutAnywhereGivesNoChapters) {
  std::vector<std::string> shorts;
  for (size_t i = 0; i < 40; ++i)
    shorts.push_back(std::string(1 + i % 6, static_cast<char>('a' + i % 26)));
  const std::vector<std::vector<BookChapter>> books = {
      {{"One", {"ab", "c\"d", "\xE6\xBC\xA2"}, {0}}, {"Two", {"e", std::string(20, 'f')}, {}}},
      {{"One", Paragraphs::of(shorts), {0}}}};
  const std::string id = add(parsed("T", "A", {"a"}));
  add(parsed("U", "A", {"b"}));
  for (const std::vector<BookChapter>& book : books) {
    std::string written;
    // The writer hands its output over in pieces; here they are gathered in a string, and the
    // empty result tells it that each piece was taken.
    ASSERT_TRUE(bookshelf::write_chapters_file(book, [&](std::string_view bytes) {
      written += bytes;
      return zv_core::Result<void>{};
    }));
    // Runs from the empty file up to and including the whole one. Only the last may be readable,
    // because the brace that closes the file is its last byte.
    for (size_t cut = 0; cut <= written.size(); ++cut) {
      zv_test::write_file(bookshelf::chapter_file_path(shelf_.folder, id), written.substr(0, cut));
      // Takes the folder rather than the shelf, so the cache cannot answer and every cut is really
      // read from disk.
      const bookshelf::Chapters chapters = bookshelf::read_chapters(shelf_.folder, id, "T");
      ASSERT_EQ(static_cast<bool>(chapters), cut == written.size()) << written.substr(0, cut);
      if (chapters) {
        ASSERT_EQ(chapters->size(), book.size());
        for (size_t c = 0; c < book.size(); ++c)
          EXPECT_EQ((*chapters)[c].paras, book[c].paras);
      }
    }
  }
}

// Generated files in the program's own shape and as another writer may lay them out (spaces,
// every character escaped its own way, lone surrogates, invalid UTF-8) give each chapter the
// non-empty texts a parsed tree of the same file holds.
TEST_F(Shelf, GeneratedChaptersFilesReadAsTheirTreeDoes) {
  const std::string pieces[] = {"a",
                                "b.",
                                "\xC3\xA9",
                                "\xE6\xBC\xA2",
                                "\xF0\xA0\xAE\xB7",
                                "\xEE\x80\x80",
                                "\xEE\x80\x82",
                                "\"",
                                "\\",
                                "\n",
                                "\t",
                                "\x01",
                                "/",
                                std::string(130, 'z')};
  const std::string escapes[] = {R"(\u00e9)", R"(\/)", R"(\ud83d\ude00)", R"(\ud800)", R"(\udc00x)",
                                 R"(\")",     R"(\\)", R"(\b\f\r)",       "\xFF",      "\xE6\xBC"};
  // The seed is fixed and the standard defines this generator's numbers, so every run tests the
  // same files. The remainder in the helper below keeps it so, where a standard distribution could
  // differ from one library to another.
  std::mt19937 random(7);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::string id = add(parsed("T", "A", {"a"}));
  add(parsed("U", "A", {"b"}));
  for (int round = 0; round < 60; ++round) {
    std::vector<BookChapter> chapters;
    // The count is drawn once, when the loop starts: 0 to 3 chapters, each of 0 to 39 paragraphs
    // of 0 to 4 pieces. Files without chapters, empty chapters and empty texts therefore come up
    // too.
    for (size_t c = pick(4); c > 0; --c) {
      std::vector<std::string> paras;
      for (size_t p = pick(40); p > 0; --p) {
        std::string para;
        for (size_t n = pick(5); n > 0; --n)
          para += pieces[pick(std::size(pieces))];
        paras.push_back(para);
      }
      chapters.push_back({"C", Paragraphs::of(paras), {}});
    }
    std::string text;
    ASSERT_TRUE(bookshelf::write_chapters_file(chapters, [&](std::string_view bytes) {
      text += bytes;
      return zv_core::Result<void>{};
    }));
    // Every other round, laid out by another writer: spaces after commas, and escapes or stray
    // bytes put at the end of texts.
    if (round % 2 == 1) {
      std::string other;
      // Whether the current character stands inside a JSON string. Commas and quotes mean
      // something different there, so the rewriting below depends on it.
      bool inside = false;
      for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // A closing quote followed by a colon ends a key. Keys are left alone, since a changed key
        // would no longer be found; titles and paragraphs both count as values here.
        const bool ends_value = c == '"' && inside && text[at + 1] != ':';
        if (ends_value && pick(3) == 0) other += escapes[pick(std::size(escapes))];
        other += c;
        // Copies the escaped character together with its backslash. Otherwise the quote in \"
        // would be taken for the end of the string, and everything after it would be read inside
        // out.
        if (c == '\\' && inside) {
          other += text[++at];
        } else if (c == '"') {
          inside = !inside;
        } else if (c == ',' && !inside && pick(2) == 0) {
          other += " \n ";
        }
      }
      text = other;
    }
    zv_test::write_file(bookshelf::chapter_file_path(shelf_.folder, id), text);
    const bookshelf::Chapters read = bookshelf::read_chapters(shelf_.folder, id, "T");
    ASSERT_TRUE(read) << text;
    // The parser is given repaired text because the stray bytes are not valid UTF-8. The file
    // itself keeps them, so the chapters reader has to come to the same repaired texts on its own.
    const auto tree = json::parse_json(zv_core::text::make_valid_utf8(text));
    ASSERT_TRUE(tree.ok()) << text;
    const Json& listed = (*tree)["chapters"];
    ASSERT_EQ(read->size(), listed.size()) << text;
    for (size_t c = 0; c < listed.size(); ++c) {
      std::vector<std::string> expected;
      // Empty texts are left out of the expected list because the reader drops them, though the
      // writer puts them in the file.
      for (const Json& para : listed[c]["paras"])
        if (!para.get<std::string>().empty()) expected.push_back(para.get<std::string>());
      EXPECT_EQ((*read)[c].paras, Paragraphs::of(expected)) << text;
    }
  }
}

// A chapters file's short texts are read some bytes at a time: each kind of element, put at every
// place of those bytes by a first text of each length, in the program's layout and in others
// (blanks between items, keys in another order), gives what a parsed tree of the file holds.
TEST_F(Shelf, ChaptersFilesReadAsTheirTreeWhereverTheirTextsFall) {
  struct Case {
    std::string element;  // as it stands in the file
    std::string separator;
  };
  const Case cases[] = {
      {R"("a.")", ","},
      {R"("")", ","},
      {R"("b")", ", "},
      {R"("c")", "\n,\t"},
      {'"' + std::string(62, 'd') + '"', ","},
      {'"' + std::string(66, 'e') + '"', ","},
      {"\"caf\xC3\xA9 \xE6\xBC\xA2 \xF0\xA0\xAE\xB7\"", ","},
      {"\"bad \xFF byte \xE6\xBC\"", ","},
      {R"("line\nbreak")", ","},
      {R"("say \"hi\"")", ","},
      {R"("back\\slash")", ","},
      {R"("\u00e9\ud83d\ude00")", ","},
      {R"("lone \ud800 and \udc00")", ","},
      {R"(12)", ","},
      {R"(null)", ","},
  };
  const std::string id = add(parsed("T", "A", {"a"}));
  add(parsed("U", "A", {"b"}));
  for (const Case& c : cases) {
    // Each further character in the first text moves everything after it along by one byte, so
    // over the 71 lengths every element starts at 71 places in a row.
    for (size_t lead = 0; lead <= 70; ++lead) {
      // With a lead of 2 and the first case the list reads ["xx","a.","a.","a.","a.","a."]. With a
      // lead of 0 the first text is empty and drops out, which leaves the five elements.
      std::string paras = "[\"" + std::string(lead, 'x') + '"';
      for (int round = 0; round < 5; ++round)
        paras += c.separator + c.element;
      paras += "]";
      // In the second order the paragraphs come before the title and after the headings, so the
      // reader may not count on the title having been read first.
      for (const bool keys_reordered : {false, true}) {
        const std::string text =
            keys_reordered
                ? R"({"chapters":[{"heads":[0],"paras":)" + paras + R"(,"title":"C"}],"version":1})"
                : R"({"version":1,"chapters":[{"title":"C","paras":)" + paras +
                      R"(,"heads":[0]}]})";
        zv_test::write_file(bookshelf::chapter_file_path(shelf_.folder, id), text);
        const bookshelf::Chapters read = bookshelf::read_chapters(shelf_.folder, id, "T");
        ASSERT_TRUE(read) << text;
        const auto tree = json::parse_json(zv_core::text::make_valid_utf8(text));
        ASSERT_TRUE(tree.ok()) << text;
        std::vector<std::string> expected;
        // The number and null cases are no strings and are left out here as the reader leaves them
        // out; asking them for a string would fail.
        for (const Json& para : (*tree)["chapters"][0]["paras"])
          if (para.is_string() && !para.get<std::string>().empty())
            expected.push_back(para.get<std::string>());
        ASSERT_EQ(read->size(), 1u) << text;
        EXPECT_EQ((*read)[0].paras, Paragraphs::of(expected)) << text;
        EXPECT_EQ((*read)[0].title, "C") << text;
        EXPECT_EQ((*read)[0].heads, std::vector<uint32_t>{0}) << text;
      }
    }
  }
}

TEST_F(Shelf, AnUnreadableChaptersFileGivesNoChapters) {
  const std::string id = add(parsed("T", "A", {"a"}));
  add(parsed("U", "A", {"b"}));
  zv_test::write_file(bookshelf::chapter_file_path(shelf_.folder, id), "{not json");
  EXPECT_FALSE(bookshelf::load_chapters(shelf_, id));
  // A file that is gone has to end the same way as one that cannot be parsed, also right after a
  // failed load of the same book.
  fs::remove(bookshelf::chapter_file_path(shelf_.folder, id));
  EXPECT_FALSE(bookshelf::load_chapters(shelf_, id));
}

TEST_F(Shelf, RecentFirstUsesReadAtElseAddedAtAndKeepsShelfOrderOnTies) {
  const std::string a = add(parsed("A", "", {"a"}));
  now_ += 10;
  const std::string b = add(parsed("B", "", {"b"}));
  const std::string c = add(parsed("C", "", {"c"}));
  // Measured from the first import, A was read at 5 while B and C were added at 10. A therefore
  // comes last although it is the only one that was read, and B stays ahead of C because their
  // times are equal.
  shelf_.books[0].read_at = static_cast<double>(now_ - 5);
  std::vector<std::string> order;
  for (const auto& book : bookshelf::books_by_recent(shelf_))
    order.push_back(book.id);
  EXPECT_EQ(order, (std::vector<std::string>{b, c, a}));
}

TEST_F(Shelf, APositionIsClampedAndSavedThreeSecondsLater) {
  const std::string id = add(parsed("T", "A", {"a"}));
  shelf_.store = store::make_store(shelf_.store.path, true);
  now_ = 1800000000000;
  // The chapter is raised to 0 and the last number cut to the largest 32-bit signed value, while
  // paragraph 5 stays although the book has only one: the position is held to a range of numbers,
  // not to the text. A progress that is not a number becomes 0.
  bookshelf::set_book_position(shelf_, id, {-1, 5, 3000000000}, std::nan(""), true);
  const bookshelf::Book& book = shelf_.books[0];
  EXPECT_EQ(book.pos, (bookshelf::ReadingPos{0, 5, 2147483647}));
  EXPECT_EQ(book.progress, 0);
  EXPECT_TRUE(book.finished);
  EXPECT_EQ(book.read_at, static_cast<double>(now_));
  ASSERT_TRUE(shelf_.store.deadline);
  // Some time has passed since the deadline was set, so what is left can be at most the full three
  // seconds. The lower bound allows half a second for a slow run.
  const auto left = *shelf_.store.deadline - store::Clock::now();
  EXPECT_GT(left, store::Millis(2500));
  EXPECT_LE(left, store::Millis(3000));
}

TEST(FileError, SystemErrorsBecomeBrokenAndReaderFailuresKeepTheirWords) {
  const auto missing = bookshelf::file_error(
      zv_core::system_error(std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_EQ(missing.reason, "broken");
  EXPECT_EQ(missing.message, "找不到这个文件。");
  // Any other system error gets the general message, and its system part is cleared, so the caller
  // sees an error of the same kind as the reader's own.
  const auto other =
      bookshelf::file_error(zv_core::system_error(std::make_error_code(std::errc::io_error)));
  EXPECT_FALSE(other.system);
  EXPECT_EQ(other.message, "这个文件读不了，可能不完整或者已经损坏。");
  // This error does not come from the system, so its reason and message go through unchanged.
  const auto drm = bookshelf::file_error(zv_core::Error{"drm", "加密"});
  EXPECT_EQ(drm.reason, "drm");
  EXPECT_EQ(drm.message, "加密");
}

}  // namespace
