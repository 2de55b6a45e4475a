// The book page's text pane as the engine shows it: a book whose text cannot be read says so
// where the text would be, the lookup page's place included; a chapter of millions of
// paragraphs paints its first screen at once, keeps only a window of them around the view, and
// shows the right ones wherever it is scrolled to.

#include "manager_pages.hpp"

namespace zorvane::testing {
namespace {

const Json kLookup = {{"ok", true},
                      {"source", "ai"},
                      {"origin", "zorvane://localhost"},
                      {"path", "/renderer/lookup/index.html"}};

Json page_config(const Json& book, bool with_lookup) {
  Json config = {{"decks", Json::array()}, {"books", {book}}, {"view", "book:b1"}};
  if (with_lookup) config["lookup"] = kLookup;
  return config;
}

// The element drawn at the centre of the first element the selector finds, is it or inside it.
std::string seen(const std::string& selector) {
  return "(() => { const e = document.querySelector('" + selector +
         "'); if (!e) return false; const r = e.getBoundingClientRect();"
         " if (r.width === 0 || r.height === 0) return false;"
         " const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
         " return !!at && e.contains(at); })()";
}

class BookTextPane : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  ManagerPage page;
};

// The chapters file is gone: the pane says so and what to do, whether the lookup page (which
// would show the text) has loaded or not.
TEST_P(BookTextPane, AChapterThatCannotBeReadSaysSoWhereTheTextWouldBe) {
  const bool with_lookup = GetParam();
  const Json book = {{"id", "b1"},
                     {"title", "Gone"},
                     {"progress", 0.1},
                     {"unreadable", true},
                     {"pos", {{"ch", 0}, {"para", 3}, {"seg", 0}}},
                     {"chapters", {{{"title", "One"}, {"paras", 12}, {"chars", 400}}}}};
  ASSERT_TRUE(page.open(page_config(book, with_lookup)));
  const std::string loaded =
      with_lookup ? "(() => { const box = document.querySelector('.lookup-box');"
                    " return !!box.querySelector('iframe') && !box.classList.contains('loading');"
                    " })() && "
                  : "";
  EXPECT_TRUE(page.wait_for(loaded + seen(".para-list .missing") +
                            " && document.querySelector('.para-list .missing').textContent"
                            ".includes('读不出来')"))
      << page.value(
             "[document.querySelector('.para-list').hidden,"
             " document.querySelector('.lookup-box').hidden,"
             " document.querySelector('.para-list .missing')?.textContent]");
  EXPECT_TRUE(page.snapshot(with_lookup ? "book-unreadable-lookup" : "book-unreadable-plain"));
  EXPECT_EQ(page.value("document.querySelector('.para-list .missing').textContent"),
            "这一章的正文读不出来了（文件可能被删了）。从书架上删掉这本书，再导入一次。");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLookup, BookTextPane, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("WithLookup") : std::string("Plain");
                         });

constexpr int kManyParas = 3'000'000;
constexpr int kReadAt = 1'234'567;
// The most paragraphs the page may hold at once, and the most parts it may fetch for one view:
// the chapter comes in some fifteen hundred parts.
constexpr int kHeldCap = 6000;
constexpr int kPartsPerView = 3;

// The first paragraph drawn from the top of the pane down (a paragraph's margin may be there).
const std::string kTopPara =
    "(() => { const r = document.querySelector('.para-list').getBoundingClientRect();"
    " for (let y = r.top + 2; y < r.top + 80; y += 4) {"
    " const at = document.elementFromPoint(r.left + 40, y);"
    " const p = at && at.closest('.para'); if (p) return p; } return null; })()";

class ManyParagraphs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  // The number of the paragraph drawn near the top of the pane, and whether its text is that
  // paragraph's; null when none is drawn there.
  Json top_paragraph() {
    return page.value("(() => { const p = " + kTopPara +
                      "; if (!p) return null; const i = Number(p.dataset.index);"
                      " return [i, p.textContent === 'p' + i + ' a.']; })()");
  }

  // Scrolls the pane to this share of its height and waits until a paragraph is drawn at its
  // top; that paragraph.
  Json scroll_to(double share) {
    page.value(
        "(() => { const list = document.querySelector('.para-list');"
        " list.scrollTop = (list.scrollHeight - list.clientHeight) * " +
        std::to_string(share) + "; return true; })()");
    // The window moves once the scrolling rests; a paragraph of the old one may still be drawn
    // where a spacer was.
    page.wait_for("(() => { const p = " + kTopPara +
                  "; if (!p) return false; const i = Number(p.dataset.index);"
                  " return Math.abs(i / " +
                  std::to_string(kManyParas) + " - " + std::to_string(share) + ") < 0.02; })()");
    return top_paragraph();
  }

  int held() { return page.value("document.querySelectorAll('.para-list .para').length"); }
  int calls() { return page.value("window.__fake.callsOf('getBookChapter').length"); }

  ManagerPage page;
};

TEST_F(ManyParagraphs, AChapterOfMillionsOfParagraphsIsHeldAWindowAtATime) {
  const Json book = {{"id", "b1"},
                     {"title", "Many"},
                     {"speechLang", "en-US"},
                     {"progress", 0.4},
                     {"pos", {{"ch", 0}, {"para", kReadAt}, {"seg", 0}}},
                     {"chapters",
                      {{{"title", "One"},
                        {"paras", kManyParas},
                        {"chars", kManyParas * 2},
                        {"many", Json::array({"a.", kManyParas})}}}}};
  // With the lookup page, as the program shows a book: it could take the chapter only whole.
  ASSERT_TRUE(page.open(page_config(book, true)));
  // The first screen shows the paragraph being read.
  ASSERT_TRUE(page.wait_for(seen(".para.now") +
                            " && document.querySelector('.para.now')"
                            ".dataset.index === '" +
                            std::to_string(kReadAt) + "'"))
      << page.value(
             "[document.querySelectorAll('.para').length,"
             " document.querySelector('.missing')?.textContent]");
  EXPECT_TRUE(page.snapshot("book-many-paragraphs"));
  EXPECT_EQ(page.value("document.querySelector('.para.now').textContent"),
            "p" + std::to_string(kReadAt) + " a.");
  EXPECT_LE(held(), kHeldCap);
  EXPECT_LE(calls(), kPartsPerView);
  // The scroll bar tells the whole chapter: thousands of screens.
  EXPECT_GT(page.value("(() => { const l = document.querySelector('.para-list');"
                       " return l.scrollHeight / l.clientHeight; })()")
                .get<double>(),
            1000);

  // Far down, at the end, and back at the start: the paragraphs of each place, and never more
  // than a window of them held.
  int views = 1;
  for (const double share : {0.75, 1.0, 0.0, 0.3}) {
    SCOPED_TRACE(share);
    const Json top = scroll_to(share);
    ASSERT_TRUE(top.is_array()) << "nothing is drawn at the top of the pane";
    EXPECT_NEAR(top[0].get<double>() / kManyParas, share, 0.02);
    EXPECT_EQ(top[1], true) << "paragraph " << top[0] << " shows another's text";
    EXPECT_LE(held(), kHeldCap);
    EXPECT_LE(calls(), kPartsPerView * ++views);
  }
  const Json last = scroll_to(1.0);
  EXPECT_TRUE(page.value("(() => { const ps = document.querySelectorAll('.para');"
                         " const p = ps[ps.length - 1];"
                         " return p.dataset.index === '" +
                         std::to_string(kManyParas - 1) +
                         "' && p.getBoundingClientRect().bottom <="
                         " document.querySelector('.para-list').getBoundingClientRect().bottom"
                         " + 1; })()") == true)
      << "the chapter's last paragraph is not in view at its end: "
      << page.value(
             "(() => { const ps = document.querySelectorAll('.para');"
             " const p = ps[ps.length - 1]; const l = document.querySelector('.para-list');"
             " return [p.dataset.index, p.getBoundingClientRect().bottom,"
             " l.getBoundingClientRect().bottom, l.scrollTop, l.scrollHeight,"
             " l.clientHeight]; })()");
  const Json first = scroll_to(0.0);
  EXPECT_EQ(first, Json::array({0, true}));
}

}  // namespace
}  // namespace zorvane::testing
