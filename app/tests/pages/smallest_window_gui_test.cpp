// Every page and dialog of the manager at the window's smallest size: nothing runs out of the
// window sideways, no button's or chip's label breaks onto a second line, a dialog stays inside
// the window, a centred note never leaves a character alone on its last line, and the side
// bar's status keeps to two lines while a book is read. With
// ZV_SCREENSHOTS set to a folder, each is saved there to be looked at (run once more with
// GDK_SCALE=2 for the display at scale 2).

#include "manager_pages.hpp"

namespace zorvane::testing {
namespace {

constexpr int kWidth = 860;
constexpr int kHeight = 560;

Json library_config() {
  Json cards = Json::array();
  for (const char* front : {"見透かす", "機会", "諦める", "懐かしい"})
    cards.push_back({{"front", front}, {"back", "一个很长很长的释义，长到一行放不下也没关系"}});
  const Json book = {{"id", "b1"},
                     {"title", "一本书名相当长的小说：在海边的那些年"},
                     {"author", "某位作者"},
                     {"progress", 0.18},
                     {"pos", {{"ch", 0}, {"para", 1}, {"seg", 0}}},
                     {"chapters",
                      {{{"title", "第一章"}, {"paras", 8}, {"chars", 5000}},
                       {{"title", "第二章"}, {"paras", 8}, {"chars", 4000}}}}};
  Json decks = {{{"id", "jp"}, {"name", "日语 N2"}, {"cards", cards}}};
  for (int i = 1; i <= 9; ++i)
    decks.push_back(
        {{"id", "d" + std::to_string(i)}, {"name", "词库 " + std::to_string(i)}, {"size", 0}});
  return {{"decks", decks}, {"books", {book}}, {"voiceLangs", {"en-US", "zh-CN"}}};
}

// The labels broken onto a second line, among the visible buttons and chips: a text of theirs
// whose pieces lie on more than one line.
const char* const kBrokenLabels =
    "[...document.querySelectorAll('button, .chip, .tab')].filter((b) => b.offsetParent)"
    ".flatMap((b) => { const texts = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);"
    " const broken = [];"
    " for (let t = texts.nextNode(); t; t = texts.nextNode()) {"
    "   if (!t.textContent.trim()) continue;"
    "   const r = document.createRange(); r.selectNodeContents(t);"
    "   const tops = new Set([...r.getClientRects()].filter((x) => x.width > 0)"
    "     .map((x) => Math.round(x.top)));"
    "   if (tops.size > 1) broken.push(t.textContent.trim()); }"
    " return broken; })";

// A note whose last line holds at most two characters.
const char* const kOrphanedNotes =
    "[...document.querySelectorAll('.empty-block p, .modal p')].filter((p) => {"
    " if (!p.offsetParent) return false;"
    " const r = document.createRange(); r.selectNodeContents(p);"
    " const lines = new Map();"
    " for (const x of r.getClientRects()) if (x.width > 0)"
    "   lines.set(Math.round(x.top), (lines.get(Math.round(x.top)) || 0) + x.width);"
    " const widths = [...lines.values()];"
    " const size = parseFloat(getComputedStyle(p).fontSize);"
    " return widths.length > 1 && widths[widths.length - 1] <= 2.2 * size; })"
    ".map((p) => p.textContent)";

const char* const kOutOfWindow =
    "[...document.querySelectorAll('.main, .sidebar, .modal')].filter((e) => {"
    " const r = e.getBoundingClientRect();"
    " return e.scrollWidth > e.clientWidth + 1 || r.left < 0 || r.top < 0 ||"
    "   r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5; })"
    ".map((e) => e.className)";

struct Screen {
  std::string name;
  std::string act;    // run in the page to get there
  std::string ready;  // true once it is drawn
};

TEST(SmallestWindow, EveryPageAndDialogFits) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ManagerPage page;
  Json config = library_config();
  config["view"] = "welcome";
  ASSERT_TRUE(page.open(config, kWidth, kHeight));
  const auto navigate = [](const std::string& view) {
    return "window.__fake.emit({type: 'navigate', view: '" + view + "'})";
  };
  const auto close_dialog = std::string("document.querySelector('.modal-head button').click()");
  const std::vector<Screen> screens = {
      {"welcome", "", "document.querySelector('.welcome')"},
      {"deck", "document.querySelector('.welcome-actions .btn:not(.primary)').click()",
       "document.querySelectorAll('.list-rows .row').length === 4"},
      {"reading",
       "window.__fake.setReading({state: 'playing', bookId: 'b1'}); window.__fake.push()",
       "document.querySelector('.status-line').textContent.startsWith('正在读')"},
      {"notices",
       "window.__fake.emit({type: 'state', state: Object.assign({}, window.__lastState, {notices:"
       " ['⚠ library.json 读不了，里面的词库和卡片都没有载入。原文件保留为 "
       "~/.local/share/Zorvane/library.json.corrupt-1765900000000']"
       "})})",
       "document.querySelector('.notice')"},
      {"card-editor", "document.querySelector('.row [aria-label=\"编辑\"]').click()",
       "document.querySelector('.modal')"},
      {"import", close_dialog + "; document.querySelector('.side-foot .side-item').click()",
       "document.querySelector('.import-drop')"},
      {"settings", close_dialog + "; " + navigate("settings"),
       "document.querySelector('.page h1')"},
      {"quiz", navigate("quiz"), "document.querySelector('.quiz-actions')"},
      {"book", navigate("book:b1"), "document.querySelector('.para')"},
      {"book-settings",
       "[...document.querySelectorAll('.tab')].find((t) => t.textContent === '阅读设置').click()",
       "document.querySelector('.band-preview')"},
      {"book-menu", "document.querySelector('[aria-label=\"更多\"]').click()",
       "document.querySelector('.menu .menu-item')"},
      {"book-delete", "document.querySelector('.menu .menu-item').click()",
       "document.querySelector('.modal')"},
      {"shelf",
       close_dialog + "; window.__fake.emit({type: 'state', state: Object.assign("
                      "{}, window.__lastState, {books: []}) })",
       "document.querySelector('.empty-block')"},
  };
  // The state the page last had, for the empty shelf made from it.
  page.value(
      "(window.api.onEvent((e) => { if (e.type === 'state') window.__lastState = e.state; }),"
      " window.api.getState().then((s) => { window.__lastState = s; return true; }))");
  const std::string scale =
      gdk_monitor_get_scale_factor(gdk_display_get_primary_monitor(gdk_display_get_default())) > 1
          ? "@2x"
          : "";
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    if (!screen.act.empty()) page.value("(() => { " + screen.act + "; return true; })()");
    ASSERT_TRUE(page.wait_for(screen.ready));
    EXPECT_EQ(page.value(kBrokenLabels), Json::array());
    EXPECT_EQ(page.value(kOrphanedNotes), Json::array());
    EXPECT_EQ(page.value(kOutOfWindow), Json::array());
    // The status takes two lines at most, whatever the title of the book being read.
    EXPECT_EQ(page.value("(() => { const line = document.querySelector('.status-line');"
                         " return line.offsetHeight < 3.2 * parseFloat(getComputedStyle(line)"
                         ".fontSize); })()"),
              true);
    EXPECT_TRUE(page.snapshot("smallest-" + screen.name + scale));
  }
  EXPECT_EQ(page.value("window.__fake.violations"), Json::array());
}

}  // namespace
}  // namespace zorvane::testing
