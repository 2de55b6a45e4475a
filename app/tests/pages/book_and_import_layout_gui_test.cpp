// Layouts the engine itself must be asked about: the import dialog fits the window at its
// default and smallest sizes and keeps short words whole in the preview; the book page sets
// English in a Latin face, keeps every paragraph's play button when saved words are redrawn,
// and shows a paragraph of millions of characters with a few screens of content at a time.

#include "manager_pages.hpp"
#include "zv_core/books/book_text.hpp"

namespace zorvane::testing {
namespace {

struct WindowSize {
  int width;
  int height;
};

class ImportDialogAt : public ::testing::TestWithParam<WindowSize> {};

TEST_P(ImportDialogAt, FitsAndKeepsItsChoicesInView) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ManagerPage page;
  ASSERT_TRUE(page.open({{"decks", {{{"id", "d"}, {"name", "d"}, {"size", 3}}}}}, GetParam().width,
                        GetParam().height));
  page.value(
      "([...document.querySelectorAll('.side-item')].find((b) =>"
      " b.textContent.includes('导入内容')).click(), true)");
  ASSERT_TRUE(page.wait_for("document.querySelector('.import-text')"));
  page.value(
      "(() => { const t = document.querySelector('.import-text');"
      " t.value = '单词,读音,释义,例句\\n林檎,よしのや,苹果,an apple a day keeps the doctor "
      "away\\napple,ˈæpl,苹果,相手の考えを見透かす。毎日リンゴを一つ食べる。\\n';"
      " t.dispatchEvent(new Event('input')); return true; })()");
  ASSERT_TRUE(page.wait_for("document.querySelector('.import-table')"));
  EXPECT_TRUE(page.snapshot("import-" + std::to_string(GetParam().width) + "x" +
                            std::to_string(GetParam().height)));
  // The dialog never scrolls as a whole.
  EXPECT_EQ(page.value("(() => { const b = document.querySelector('.modal-body');"
                       " return b.scrollHeight <= b.clientHeight; })()"),
            true);
  // Every choice is in the window.
  for (const char* choice : {".import-header", ".import-swap", ".import-target", ".import-name"}) {
    EXPECT_EQ(page.value(std::string("(() => { const r = document.querySelector('") + choice +
                         "').getBoundingClientRect(); return r.height > 0 && r.top >= 0 &&"
                         " r.bottom <= innerHeight; })()"),
              true)
        << choice;
  }
  // Short words stay on one line, whatever the column's share of the width.
  const std::string lines_of =
      "((text) => { const td = [...document.querySelectorAll('.import-table td')].find((c) =>"
      " c.textContent === text); const r = document.createRange(); r.selectNodeContents(td);"
      " return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; })";
  for (const char* word : {"よしのや", "ˈæpl", "林檎"}) {
    EXPECT_EQ(page.value(lines_of + "('" + word + "')"), 1) << word;
  }
  // The help switch is drawn as a link, not as a system button.
  EXPECT_EQ(page.value("getComputedStyle(document.querySelector('.import-right-head button'))"
                       ".backgroundColor"),
            "rgba(0, 0, 0, 0)");
  // The list of formats under the drop prompt never leaves one word on a line of its own.
  EXPECT_EQ(
      page.value("(() => { const r = document.createRange();"
                 " r.selectNodeContents(document.querySelector('.import-drop .muted'));"
                 " const rects = [...r.getClientRects()]; const last = rects[rects.length - 1];"
                 " return rects.length === 1 || last.width > rects[0].width / 3; })()"),
      true);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndSmallest, ImportDialogAt,
                         ::testing::Values(WindowSize{1040, 700}, WindowSize{860, 560}),
                         [](const ::testing::TestParamInfo<WindowSize>& param) {
                           return std::to_string(param.param.width) + "x" +
                                  std::to_string(param.param.height);
                         });

// A book whose one chapter is given as (text, repeats) pairs, shown with the real lookup page
// in the book page, or without it.
using Texts = std::vector<std::pair<std::string, int>>;

Json book_config(const Texts& pairs, const std::string& lang, bool with_lookup) {
  // Built as arrays one by one: a braced pair would make an object.
  Json texts = Json::array();
  for (const auto& [text, repeats] : pairs)
    texts.push_back(Json::array({text, repeats}));
  const Json book = {
      {"id", "b1"},
      {"title", "Book"},
      {"speechLang", lang},
      {"pos", {{"ch", 0}, {"para", 0}, {"seg", 0}}},
      {"chapters", {{{"title", "One"}, {"paras", 1}, {"chars", 10}, {"texts", texts}}}}};
  Json config = {{"decks", Json::array()}, {"books", {book}}, {"view", "book:b1"}};
  if (with_lookup) {
    config["lookup"] = {{"ok", true},
                        {"source", "ai"},
                        {"origin", "zorvane://localhost"},
                        {"path", "/renderer/lookup/index.html"}};
  }
  return config;
}

const std::string kFrame = "document.querySelector('.lookup-box iframe').contentWindow";

class BookPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  bool open_lookup(const Texts& texts, const std::string& lang) {
    return page.open(book_config(texts, lang, true)) &&
           page.wait_for(kFrame + " && " + kFrame + ".document.querySelector('.w')");
  }
  ManagerPage page;
};

TEST_F(BookPage, EnglishIsSetInALatinFace) {
  ASSERT_TRUE(open_lookup({{"“It’s late,” she said. He didn’t answer.", 1}}, "en-US"));
  EXPECT_TRUE(page.snapshot("book-english"));
  // A full-width apostrophe (a CJK face's) is about as wide as the font size; a Latin one is
  // a third of it.
  EXPECT_EQ(page.value("(() => { const d = " + kFrame +
                       ".document; const w = [...d.querySelectorAll('.w')].find((x) =>"
                       " x.textContent === 'didn’t'); const r = d.createRange();"
                       " r.setStart(w.firstChild, 4); r.setEnd(w.firstChild, 5);"
                       " const size = parseFloat(" +
                       kFrame +
                       ".getComputedStyle(w).fontSize);"
                       " return r.getBoundingClientRect().width < size * 0.5; })()"),
            true);
}

TEST_F(BookPage, SavedWordsRedrawKeepsEveryPlayButton) {
  ASSERT_TRUE(open_lookup({{"The cat sat on the mat.", 1}, {"A dog ran.", 1}, {"Cats sleep.", 1}},
                          "en-US"));
  const std::string buttons = kFrame + ".document.querySelectorAll('.block .para-btn').length";
  EXPECT_EQ(page.value(buttons), 3);
  page.value("(" + kFrame +
             ".postMessage({from: 'host', type: 'saved-list', saved: ['cat']},"
             " 'zorvane://localhost'), true)");
  ASSERT_TRUE(page.wait_for(kFrame + ".document.querySelector('.w.saved')"));
  EXPECT_EQ(page.value(buttons), 3);
}

// 2.4 million characters in one paragraph: only a few screens of it have elements at a time
// (pieces of some twenty thousand characters in all), while the page is as tall as the whole
// paragraph; its end is reached by scrolling, and its start again with its play button.
TEST_F(BookPage, AParagraphOfMillionsOfCharactersIsShownAScreenAtATime) {
  ASSERT_TRUE(open_lookup({{"The cat sat on the mat. ", 100000}}, "en-US"));
  const std::string doc = kFrame + ".document";
  const std::string chars_with_elements = "[..." + doc +
                                          ".querySelectorAll('.piece')].reduce((n, p) =>"
                                          " n + p.__piece.to - p.__piece.from, 0)";
  const std::string words = doc + ".querySelectorAll('.w').length";
  EXPECT_LT(page.value(chars_with_elements).get<int>(), 40000);
  EXPECT_LT(page.value(words).get<int>(), 5000);
  EXPECT_GT(
      page.value(doc + ".documentElement.scrollHeight / " + kFrame + ".innerHeight").get<double>(),
      100);
  EXPECT_EQ(page.value(doc + ".querySelectorAll('.para-btn').length"), 1);

  page.value("(" + kFrame + ".scrollTo(0, " + doc + ".documentElement.scrollHeight), true)");
  // The last piece may hold no word (the paragraph's closing blank), but it holds its text.
  ASSERT_TRUE(page.wait_for("(() => { const p = " + doc +
                            ".querySelectorAll('.piece'); const last = p[p.length - 1];"
                            " return last.textContent !== '' &&"
                            " last.__piece.to === last.__piece.block.text.length; })()"));
  EXPECT_LT(page.value(chars_with_elements).get<int>(), 40000);
  EXPECT_LT(page.value(words).get<int>(), 5000);
  // Words far into the paragraph still say where they are in its text.
  EXPECT_EQ(page.value("[..." + doc +
                       ".querySelectorAll('.w')].every((w) => w.closest('.block').__block.text"
                       ".substr(Number(w.dataset.start), w.textContent.length) === w.textContent)"),
            true);

  page.value("(" + kFrame + ".scrollTo(0, 0), true)");
  ASSERT_TRUE(page.wait_for(doc + ".querySelector('.para-btn') && " + doc +
                            ".querySelector('.w')?.textContent === 'The'"));
  EXPECT_LT(page.value(chars_with_elements).get<int>(), 40000);
}

// Once the lookup page shows the chapter, the book page keeps no text of its own: a long chapter
// is held once. The chapter is asked for again when the lookup page loads again, and when it
// goes away, to be shown plain.
TEST_F(BookPage, TheLookupPageAloneHoldsTheChapterAndGetsItAgainWhenItLoadsAgain) {
  ASSERT_TRUE(open_lookup({{"The cat sat on the mat. ", 2000}}, "en-US"));
  const std::string chapter_calls = "window.__fake.callsOf('getBookChapter').length";
  EXPECT_EQ(page.value("document.querySelectorAll('.para-list .para').length"), 0);
  EXPECT_EQ(page.value(chapter_calls), 1);

  page.value("(" + kFrame + ".location.reload(), true)");
  ASSERT_TRUE(
      page.wait_for(chapter_calls + " === 2 && " + kFrame + ".document.querySelector('.w')"));
  EXPECT_EQ(page.value("document.querySelectorAll('.para-list .para').length"), 0);

  page.value(
      "(window.__fake.setLookup({ok: false}),"
      " window.api.updateSettings({lookupSource: 'player'}), true)");
  ASSERT_TRUE(
      page.wait_for("!document.querySelector('.lookup-box iframe') &&"
                    " !document.querySelector('.para-list').hidden &&"
                    " document.querySelector('.para .piece')?.textContent"
                    ".startsWith('The cat sat')"));
  EXPECT_EQ(page.value(chapter_calls), 3);
}

// A paragraph that comes in parts: the text it repeats, whose length in units divides the
// parts' size, as the core never cuts a character between two parts.
struct PartedParagraph {
  const char* name;
  std::string text;
  std::string lang;
  friend void PrintTo(const PartedParagraph& para, std::ostream* out) { *out << para.name; }
};

class BookPageInParts : public BookPage, public ::testing::WithParamInterface<PartedParagraph> {};

// A chapter that comes in parts, with a paragraph cut across several of them, reaches the lookup
// page whole and in one "show"; the page's words and selections then read the whole paragraph,
// whether its parts are ASCII, each unit a byte, or not.
TEST_P(BookPageInParts, AChapterThatComesInPartsIsShownWholeAndOnce) {
  const PartedParagraph& para = GetParam();
  Json config = book_config({{para.text, 2000}, {"", 1}, {"A dog ran.", 1}}, para.lang, true);
  config["chapterPart"] = 7000;
  config["hold"] = {"getBookChapter"};
  ASSERT_TRUE(page.open(config));
  ASSERT_TRUE(
      page.wait_for("(() => { const box = document.querySelector('.lookup-box');"
                    " return !!box && !box.hidden && !box.classList.contains('loading'); })()"));
  page.value("(window.__shows = 0, " + kFrame +
             ".addEventListener('message', (e) => { if (e.data && e.data.type === 'show')"
             " window.__shows += 1; }), window.__fake.hold('getBookChapter', false),"
             " window.__fake.release('getBookChapter'), true)");
  ASSERT_TRUE(page.wait_for(kFrame + ".document.querySelector('.w')"));
  // The long paragraph alone takes four parts or more.
  EXPECT_GT(page.value("window.__fake.callsOf('getBookChapter').length").get<int>(), 4);
  EXPECT_EQ(page.value("window.__shows"), 1);
  const std::string whole = Json(para.text).dump() + ".repeat(2000)";
  EXPECT_EQ(page.value("(() => { const texts = [...(" + kFrame +
                       ".document.querySelectorAll('.block'))].map((b) => String(b.__block.text));"
                       " return [texts.length, texts[0] === " +
                       whole + ", texts[1], texts[2]]; })()"),
            Json::array({3, true, "", "A dog ran."}));
  // The lookup page reads slices and code units across the seams of the parts, and each word
  // shown says where it is in the paragraph.
  EXPECT_EQ(
      page.value("(() => { const t = " + kFrame +
                 ".document.querySelector('.block').__block.text; const w = " + whole +
                 "; const seams = [7000, 14000, 21000, 27999];"
                 " return [t.length === w.length, t.slice(-5) === w.slice(-5),"
                 " seams.filter((at) => t.slice(at - 10, at + 10) !== w.slice(at - 10, at + 10)"
                 " || t.charCodeAt(at) !== w.charCodeAt(at) || t.charCodeAt(at - 1) !=="
                 " w.charCodeAt(at - 1)), [...(" +
                 kFrame +
                 ".document.querySelectorAll('.w'))].every((word) =>"
                 " t.slice(Number(word.dataset.start), Number(word.dataset.start) +"
                 " word.textContent.length) === word.textContent)]; })()"),
      Json::parse("[true, true, [], true]"));
}

// The reading settings' preview of a chapter whose long paragraph comes in parts shows the core's
// first segment of it, cut from the parts: the paragraph is never joined for it.
TEST_P(BookPageInParts, ThePreviewCutsItsSegmentsFromTheParts) {
  const PartedParagraph& para = GetParam();
  Json config = book_config({{para.text, 2000}, {"A dog ran.", 1}}, para.lang, false);
  config["chapterPart"] = 7000;
  config["settings"] = {{"bookChunk", 12}};
  ASSERT_TRUE(page.open(config));
  ASSERT_TRUE(page.wait_for("document.querySelector('.para .piece')?.textContent"));
  page.value(
      "import(new URL('../shared/text-pieces.js', location.href)).then(({ PartedText }) => {"
      " const join = PartedText.prototype.toString; window.__joins = 0;"
      " PartedText.prototype.toString = function () { window.__joins += 1;"
      " return join.call(this); }; return true; })");
  page.value(
      "([...document.querySelectorAll('.tab')].find((t) => t.textContent === '阅读设置')"
      ".click(), true)");
  std::string whole;
  for (int i = 0; i < 2000; ++i)
    whole += para.text;
  zv_core::book_text::ParagraphSegments segments(nullptr, whole, 12, para.lang);
  const std::string first = zv_core::book_text::plain_text(*segments.at(0));
  ASSERT_TRUE(page.wait_for("document.querySelector('.band-preview .book-item')?.textContent === " +
                            Json(first).dump()));
  EXPECT_GT(page.value("window.__fake.callsOf('getBookChapter').length").get<int>(), 4);
  EXPECT_EQ(page.value("window.__joins"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    AsciiAndNot, BookPageInParts,
    ::testing::Values(PartedParagraph{"English", "The cat sat on the mat. ", "en-US"},
                      // 14 units, the cat a surrogate pair: no part starts or ends inside it.
                      PartedParagraph{"JapaneseWithPairs", "猫が座った。🐈 cat. ", "ja"}),
    [](const ::testing::TestParamInfo<PartedParagraph>& param) { return param.param.name; });

TEST_F(BookPage, PlainTextOfAHugeParagraphHoldsOnlyWhatIsNearTheView) {
  ASSERT_TRUE(page.open(book_config({{"风从山那边吹过来，雪还在下。", 150000}}, "zh-CN", false)));
  ASSERT_TRUE(page.wait_for("document.querySelector('.para .piece')?.textContent"));
  EXPECT_LT(page.value("[...document.querySelectorAll('.para .piece')].reduce((n, p) =>"
                       " n + p.textContent.length, 0)")
                .get<int>(),
            20000);
  EXPECT_LT(page.value("document.querySelectorAll('.para .piece').length").get<int>(), 30);
}

}  // namespace
}  // namespace zorvane::testing
