// The manager pages in the engine the users run, with a scripted bridge: the large deck's
// virtual list, selection, search, undo, settings sends, the shortcut recorder, the
// self-test's keys, and the book page's guard against forged frame
// messages. Every test also checks that the page never broke its content security policy.

#include "manager_pages.hpp"

#include "zv_core/base/json_reader.hpp"

// Last: Xlib's macros (None, True, Status...) clash with names in the headers above.

namespace zorvane::testing {
namespace {

Json json(const char* text) {
  return *zv_core::json::parse_json(text);
}

Json sized_deck(const std::string& id, int size) {
  return {{"id", id}, {"name", id}, {"size", size}};
}

Json deck_of(const std::string& id, Json cards) {
  return {{"id", id}, {"name", id}, {"cards", std::move(cards)}};
}

// A stand-in lookup page: reports ready, records what its host sends, and can send anything.
const char* kLookupPage =
    "<!doctype html><meta charset=utf-8><body><script>"
    "window.received = [];"
    "addEventListener('message', (e) => { if (e.data && e.data.from === 'host')"
    " received.push(e.data); });"
    "window.sendToHost = (m) => parent.postMessage(Object.assign({from: 'reader'}, m), '*');"
    "sendToHost({type: 'ready'});"
    "</script></body>";

class ManagerPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    page_ = std::make_unique<ManagerPage>(
        [](MemoryPages& pages) { pages.add("/t/lookup.html", kLookupPage); });
  }
  void TearDown() override {
    if (page_ && page_->app().has_window("manager")) {
      EXPECT_EQ(page_->value("window.__fake.violations"), Json::array());
    }
    page_.reset();
  }

  ManagerPage& page() { return *page_; }
  Json calls(const std::string& method) {
    return page().value("window.__fake.callsOf('" + method + "').map((c) => c.args)");
  }

  std::unique_ptr<ManagerPage> page_;
};

// A large deck arrives in parts; the whole list is there once the spacer spans every row.
constexpr const char* kBigDeckLoaded =
    "document.querySelector('.list-spacer').style.height === 100000 * 44 + 'px'";

TEST_F(ManagerPages, LargeDeckKeepsOnlyTheRowsInView) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("big", 100000)}}}));
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.list-rows .row').length > 0"));
  ASSERT_TRUE(page().wait_for(kBigDeckLoaded));
  const std::string measure =
      "(async () => {"
      " const v = document.querySelector('.list-viewport');"
      " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
      " const rows = [...document.querySelectorAll('.list-rows .row')].map((r) => "
      "+r.dataset.index);"
      " return {rows: rows.length, first: rows[0], last: rows[rows.length - 1],"
      "  top: Math.floor(v.scrollTop / 44), inView: Math.ceil(v.clientHeight / 44),"
      "  elements: document.getElementsByTagName('*').length}; })()";
  for (const std::string where : {"0", "v.scrollHeight / 2", "v.scrollHeight"}) {
    page().value("(() => { const v = document.querySelector('.list-viewport'); v.scrollTop = " +
                 where + "; return true; })()");
    const Json m = page().value(measure);
    SCOPED_TRACE(where + ": " + m.dump());
    EXPECT_LE(m["rows"].get<int>(), m["inView"].get<int>() + 1 + 12);
    EXPECT_EQ(m["first"], std::max(0, m["top"].get<int>() - 6));
    EXPECT_LT(m["elements"].get<int>(), 1500);
  }
  EXPECT_EQ(page().value(measure)["last"], 99999);
  EXPECT_EQ(page().value("document.querySelector('.deck-counts').textContent"),
            "共 100,000 条未眼熟 100,000已眼熟 0");
}

// The first rows show before the rest of a large deck, which comes in parts of bounded size;
// a tick then asks for the progress of the rows on screen only, and at most every 8 s.
TEST_F(ManagerPages, ALargeDeckComesInPartsAndATickRefreshesOnlyTheRowsOnScreen) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("big", 100000)}}}));
  ASSERT_TRUE(page().wait_for(kBigDeckLoaded));
  const Json parts = calls("getCards");
  ASSERT_GT(parts.size(), 2u);
  EXPECT_EQ(parts[0], json(R"(["big", 0, 200])"));
  for (size_t i = 1; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i][1], parts[i - 1][2]) << i;
    EXPECT_LE(parts[i][2].get<int>() - parts[i][1].get<int>(), 10000) << i;
  }
  const Json in_view = page().value(
      "Math.ceil(document.querySelector('.list-viewport')"
      ".clientHeight / 44)");

  // Within 8 s of the load a tick asks for nothing; a tick 9 s later (the page's clock moved
  // on) asks for the rows drawn, and a second tick right after it for nothing.
  const std::string tick = "__fake.emit({type: 'tick', today: {shown: 1, familiar: 0}});";
  page().value("(() => { __fake.setSeen('big-1', 7); " + tick + " return true; })()");
  EXPECT_EQ(calls("getCardProgress"), Json::array());
  page().value("(() => { const real = Date.now; Date.now = () => real.call(Date) + 9000; " + tick +
               tick + " return true; })()");
  const Json asked = calls("getCardProgress");
  ASSERT_EQ(asked.size(), 1u) << asked.dump();
  EXPECT_EQ(asked[0][0][1], "big-1");
  EXPECT_LE(asked[0][0].size(), in_view.get<size_t>() + 7);
  ASSERT_TRUE(page().wait_for(
      "document.querySelector('.row[data-id=\"big-1\"] .col-seen').textContent === '7 次'"));
  EXPECT_EQ(calls("getCards").size(), parts.size()) << "the deck was not taken again";
}

// Each change made on the page shows at once from the core's answer, without the deck again.
TEST_F(ManagerPages, ChangesMadeOnThePageShowWithoutTakingTheDeckAgain) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 30)}}}));
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.list-rows .row').length > 0"));
  const std::string row = "document.querySelector('.row[data-id=\"d-";
  page().value("(" + row + "2\"] [title^=\"标为已眼熟\"]').click(), true)");
  ASSERT_TRUE(page().wait_for(row + "2\"] .badge').textContent === '已眼熟'"));
  EXPECT_EQ(calls("getCardProgress"), json(R"([[["d-2"]]])"));
  page().value("(" + row +
               "0\"]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})),"
               " document.querySelector('.modal input').value = 'renamed',"
               " document.querySelector('.card-form').requestSubmit(), true)");
  ASSERT_TRUE(page().wait_for(row + "0\"] .front').textContent === 'renamed'"));
  page().value("(" + row + "1\"] [title=\"删除\"]').click(), true)");
  ASSERT_TRUE(page().wait_for("!" + row + "1\"]')"));
  ASSERT_TRUE(
      page().wait_for("document.querySelector('.deck-counts').textContent"
                      " === '共 29 条未眼熟 28已眼熟 1'"));
  // The pushes that follow the changes agree with the rows, so they bring no reload either.
  page().value("(__fake.push(), true)");
  ASSERT_TRUE(page().wait_for("document.querySelector('.chip.on').textContent === '全部 29'"));
  EXPECT_EQ(calls("getCards"), json(R"([["d", 0, 200]])"));
}

// A card deleted elsewhere between two parts shifts the rows under the part already taken: the
// page takes the deck again once the load has ended, instead of keeping the deleted card.
TEST_F(ManagerPages, ADeckChangedWhileItsPartsArriveIsTakenAgain) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("big", 1000)}}, {"hold", {"getCards"}}}));
  const auto asked = [&](int parts) {
    return page().wait_for("__fake.callsOf('getCards').length === " + std::to_string(parts));
  };
  ASSERT_TRUE(asked(1));
  page().value("(__fake.release('getCards'), true)");
  ASSERT_TRUE(asked(2));
  page().value("(api.deleteCards('big', ['big-5']), true)");
  ASSERT_TRUE(page().wait_for(
      "document.querySelector('.deck-counts').textContent.startsWith('共 999 条')"));
  page().value("(__fake.hold('getCards', false), __fake.release('getCards'), true)");
  ASSERT_TRUE(asked(4)) << "the deck was not taken again";
  ASSERT_TRUE(
      page().wait_for("document.querySelector('.row[data-id=\"big-4\"]') &&"
                      " !document.querySelector('.row[data-id=\"big-5\"]')"));
}

TEST_F(ManagerPages, ShiftClickTakesTheNewStateOverTheRange) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 30)}}}));
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.list-rows .row').length > 0"));
  const std::string helpers =
      "const box = (i) => document.querySelector(`.row[data-index=\"${i}\"] input`);"
      "const shift = (i) => box(i).dispatchEvent(new MouseEvent('click', {bubbles: true,"
      " cancelable: true, shiftKey: true}));"
      "const chosen = () => [...document.querySelectorAll('.row.selected')].map((r) =>"
      " +r.dataset.index);";
  // Row 10, then shift on row 3: rows 3 to 10.
  EXPECT_EQ(page().value("(() => {" + helpers + " box(9).click(); shift(2); return chosen(); })()"),
            Json({2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(page().value("document.querySelector('.bulk-count').textContent"), "已选 8 条");
  // Row 10 cleared, then shift on the selected row 3: the range is cleared.
  EXPECT_EQ(page().value("(() => {" + helpers + " box(9).click(); shift(2); return chosen(); })()"),
            Json::array());
  EXPECT_EQ(page().value("document.querySelector('.bulk-bar').hidden"), true);
}

TEST_F(ManagerPages, SearchWaitsThenMatchesEveryFieldInLowerCase) {
  const Json cards = {{{"front", "alpha"}},
                      {{"front", "beta"}, {"note", "An APPLE a day"}},
                      {{"front", "gamma"}, {"back", "Apple pie"}},
                      {{"front", "delta"}, {"example", "pineapple"}}};
  ASSERT_TRUE(page().open({{"decks", {deck_of("d", cards)}}}));
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.list-rows .row').length === 4"));
  const Json at_once = page().value(
      "(() => { const s = document.querySelector('.search'); s.value = ' ApPle ';"
      " s.dispatchEvent(new Event('input')); return document.querySelectorAll('.row').length; "
      "})()");
  EXPECT_EQ(at_once, 4);
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.list-rows .row').length === 3"));
  EXPECT_EQ(page().value("[...document.querySelectorAll('.row .front')].map((e) => e.textContent)"),
            Json({"beta", "gamma", "delta"}));
}

TEST_F(ManagerPages, DeletingOneCardAsksNothingAndCanBeUndone) {
  const Json cards = {{{"front", "one"}},
                      {{"front", "two"}, {"reading", "ni"}, {"back", "2"}, {"accent", "1"}},
                      {{"front", "three"}}};
  ASSERT_TRUE(page().open({{"decks", {deck_of("d", cards)}}}));
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.list-rows .row').length === 3"));
  page().value("(document.querySelector('.row[data-id=\"d-1\"] [title=\"删除\"]').click(), true)");
  ASSERT_TRUE(page().wait_for("document.querySelector('.toast')"));
  EXPECT_EQ(calls("deleteCards"), json(R"([["d", ["d-1"]]])"));
  EXPECT_EQ(page().value("document.querySelector('.modal')"), nullptr);
  EXPECT_EQ(page().value("document.querySelector('.toast span').textContent"), "已删除「two」");
  page().value("(document.querySelector('.toast-action').click(), true)");
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.list-rows .row').length === 3"));
  EXPECT_EQ(calls("addCard"), json(R"([["d", {"front": "two", "reading": "ni", "back": "2",
      "example": "", "note": "", "accent": "1"}]])"));
  EXPECT_EQ(page().value("[...document.querySelectorAll('.row .front')].map((e) => e.textContent)"),
            Json({"one", "three", "two"}));
}

TEST_F(ManagerPages, SliderDragSendsAFewUpdatesAndKeepsItsValue) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 3)}}, {"view", "settings"}}));
  ASSERT_TRUE(page().wait_for("document.querySelector('input[aria-label=\"字号\"]')"));
  // Fifteen movements, a timer tick apart, with a snapshot of an older stored value pushed
  // midway; then the last value after the drag.
  const Json last = page().value(
      "(async () => { const s = document.querySelector('input[aria-label=\"字号\"]');"
      " for (let v = 14; v <= 56; v += 3) { s.value = v; s.dispatchEvent(new Event('input'));"
      "  if (v === 41) window.__fake.push();"
      "  await new Promise((r) => setTimeout(r, 10)); }"
      " return s.value; })()");
  EXPECT_EQ(last, "56");
  ASSERT_TRUE(page().wait_for(
      "window.__fake.callsOf('updateSettings').some((c) => c.args[0].fontSize === 56)"));
  const Json sent = calls("updateSettings");
  EXPECT_LT(sent.size(), 15u);
  for (const Json& args : sent)
    EXPECT_EQ(args[0].size(), 1u) << args;
  EXPECT_EQ(sent.back()[0]["fontSize"], 56);
  const Json times = page().value("window.__fake.callsOf('updateSettings').map((c) => c.at)");
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i].get<double>() - times[i - 1].get<double>(), 59.0);
  EXPECT_EQ(page().value("document.querySelector('input[aria-label=\"字号\"]').value"), "56");
  // A change left within 60 ms is still sent.
  page().value(
      "(() => { document.querySelector('input[aria-label=\"显示读音\"]').click();"
      " document.querySelector('.deck-item').click(); return true; })()");
  ASSERT_TRUE(page().wait_for(
      "window.__fake.callsOf('updateSettings').some((c) => 'showReading' in c.args[0])"));
}

TEST_F(ManagerPages, RecorderGoesOnUntilAComboAndShowsLinuxNames) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 3)}}, {"view", "settings"}}));
  ASSERT_TRUE(page().wait_for("document.querySelector('.recorder')"));
  EXPECT_EQ(page().value("document.querySelector('.recorder').textContent"), "Super+Shift+D");
  const std::string key =
      "const b = document.querySelector('.recorder'); const key = (init) =>"
      " b.dispatchEvent(new KeyboardEvent('keydown', Object.assign({bubbles: true,"
      " cancelable: true}, init)));";
  EXPECT_EQ(
      page().value("(() => {" + key +
                   " b.click(); key({code: 'ShiftLeft', key: 'Shift', shiftKey: true});"
                   " key({code: 'KeyD', key: 'D', shiftKey: true}); return b.textContent; })()"),
      "按下新的组合键…");
  // The meta flag alone is not Super; the Super key's own press is.
  EXPECT_EQ(page().value("(() => {" + key +
                         " key({code: 'KeyD', key: 'D', metaKey: true, shiftKey: true});"
                         " return b.textContent; })()"),
            "按下新的组合键…");
  EXPECT_EQ(page().value("(() => {" + key +
                         " key({code: 'OSLeft', key: 'Super'});"
                         " key({code: 'KeyD', key: 'D', shiftKey: true});"
                         " return b.textContent; })()"),
            "Super+Shift+D");
  ASSERT_TRUE(page().wait_for("window.__fake.callsOf('updateSettings').length === 1"));
  EXPECT_EQ(calls("updateSettings"), Json({{{{"shortcutToggle", "Command+Shift+D"}}}}));
  EXPECT_EQ(calls("suspendShortcut"), Json({{true}, {false}}));
}

TEST_F(ManagerPages, VoiceNoteNamesTheDeckLanguagesNoVoiceSpeaks) {
  const Json decks = {{{"id", "ja"}, {"size", 3}, {"speechLang", "ja-JP"}},
                      {{"id", "ko"}, {"size", 3}, {"speechLang", "ko-KR"}, {"enabled", false}},
                      {{"id", "fr"}, {"size", 0}, {"speechLang", "fr-FR"}},
                      {{"id", "zh"}, {"size", 3}, {"speechLang", "zh-CN"}}};
  ASSERT_TRUE(
      page().open({{"decks", decks}, {"view", "settings"}, {"voiceLangs", {"en-US", "zh-CN"}}}));
  ASSERT_TRUE(page().wait_for("document.querySelector('.voice-note')"));
  EXPECT_EQ(page().value("document.querySelector('.voice-note').hidden"), false);
  EXPECT_EQ(page().value("document.querySelector('.voice-note').textContent"),
            "系统里没有「日语」的语音，这些内容读不出来。程序自带的语音里没有这些语言。");
  page().value("(window.__fake.setVoiceLangs(['ja', 'zh-CN']), window.__fake.push(), true)");
  ASSERT_TRUE(page().wait_for("document.querySelector('.voice-note').hidden"));
}

// Texts that send the user somewhere on the desktop name what this desktop has.
TEST_F(ManagerPages, DesktopTextsNameWhatThePlatformHas) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 3)}}, {"view", "welcome"}}));
  ASSERT_TRUE(page().wait_for("document.querySelector('.welcome')"));
  EXPECT_EQ(
      page().value("document.querySelector('.welcome').textContent.includes('点托盘图标可以暂停')"),
      true);
  page().value(
      "([...document.querySelectorAll('.btn.primary')].find((b) =>"
      " b.textContent === '添加').click(), true)");
  ASSERT_TRUE(page().wait_for("document.querySelector('.editor-hint')"));
  EXPECT_EQ(page().value("document.querySelector('.editor-hint').textContent"),
            "Ctrl + Enter 添加下一张");
  page().value("(window.__fake.emit({type: 'navigate', view: 'settings'}), true)");
  const std::string capture =
      "document.querySelector('input[aria-label=\"截图和共享屏幕时隐藏\"]')";
  ASSERT_TRUE(page().wait_for(capture));
  EXPECT_EQ(page().value(capture + ".disabled"), true);
  EXPECT_EQ(page().value("!!document.querySelector('.capture-note')"), true);
  EXPECT_EQ(page().value("document.body.textContent.includes('系统设置 →')"), false);
}

TEST_F(ManagerPages, VoiceNoteStaysHiddenUntilTheVoicesAreKnown) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 3)}}, {"view", "settings"}}));
  ASSERT_TRUE(page().wait_for("document.querySelector('.voice-note')"));
  EXPECT_EQ(page().value("document.querySelector('.voice-note').hidden"), true);
}

TEST_F(ManagerPages, QuizKeysIgnoreHeldKeys) {
  Json cards = Json::array();
  for (const char* front : {"a", "b", "c", "d", "e"})
    cards.push_back({{"front", front}, {"back", std::string("meaning ") + front}});
  ASSERT_TRUE(page().open({{"decks", {deck_of("d", cards)}}, {"view", "quiz"}}));
  ASSERT_TRUE(page().wait_for("document.querySelector('.quiz-setup')"));
  const std::string key =
      "const key = (k, repeat = false) => document.dispatchEvent(new KeyboardEvent('keydown',"
      " {key: k, repeat, bubbles: true, cancelable: true}));"
      "const screen = () => document.querySelector('.quiz-body').textContent;";
  page().value("(() => {" + key + " key('Enter'); return true; })()");
  ASSERT_TRUE(page().wait_for("document.querySelector('.quiz-number')"));
  EXPECT_EQ(page().value("document.querySelector('.quiz-number').textContent"), "1 / 5");
  // Held → reveals nothing; a fresh → reveals; held again does not answer.
  const Json steps = page().value(
      "(async () => {" + key +
      " const out = []; key('ArrowRight', true); out.push(screen().includes('先想一想'));"
      " key('ArrowRight'); out.push(screen().includes('不记得'));"
      " key('ArrowRight', true); out.push(document.querySelector('.quiz-number').textContent);"
      " key('2'); out.push(document.querySelector('.quiz-number').textContent);"
      " for (let i = 0; i < 4; i += 1) { key('Enter'); key(i % 2 ? '2' : '1'); }"
      " out.push(document.querySelector('.quiz-score').textContent); return out; })()");
  EXPECT_EQ(steps, Json({true, true, "1 / 5", "2 / 5", "60%答对 3 / 5"}));
  EXPECT_EQ(calls("prepareSpeech").front()[0].size(), 5u);
  EXPECT_EQ(calls("speakCard").size(), 5u);
  EXPECT_EQ(calls("speakCard").front()[1], true);
}

TEST_F(ManagerPages, BookPageTakesMessagesOnlyFromItsLookupFrame) {
  const Json book = {{"id", "b1"},
                     {"title", "雪国"},
                     {"chapters",
                      {{{"title", "一"}, {"paras", 12}, {"chars", 100}},
                       {{"title", "二"}, {"paras", 12}, {"chars", 100}}}}};
  const Json lookup = {{"ok", true},
                       {"source", "ai"},
                       {"origin", "zorvane://localhost"},
                       {"path", "/t/lookup.html"}};
  ASSERT_TRUE(page().open(
      {{"decks", Json::array()}, {"books", {book}}, {"view", "book:b1"}, {"lookup", lookup}}));
  const std::string frame = "document.querySelector('.lookup-box iframe').contentWindow";
  ASSERT_TRUE(page().wait_for(frame + ".received.some((m) => m.type === 'show')"));
  EXPECT_EQ(page().value(frame + ".received[0].paras.length"), 12);
  // Forged: from the page itself, and from another frame of the same origin.
  page().value(
      "(() => { window.postMessage({from: 'reader', type: 'read-from', para: 3}, '*');"
      " const other = document.createElement('iframe'); other.src = '/t/lookup.html';"
      " other.onload = () => other.contentWindow.sendToHost({type: 'read-from', para: 5});"
      " document.body.append(other); return true; })()");
  ASSERT_TRUE(
      page().wait_for("document.querySelectorAll('iframe').length === 2 &&"
                      " document.querySelectorAll('iframe')[1].contentWindow.received"));
  // The genuine frame: invalid, then valid.
  page().value("(" + frame + ".sendToHost({type: 'read-from', para: -1}), " + frame +
               ".sendToHost({type: 'explain', id: 'q1', term: '雪'}), " + frame +
               ".sendToHost({type: 'read-from', para: 4}), true)");
  ASSERT_TRUE(page().wait_for("window.__fake.callsOf('readBook').length > 0"));
  ASSERT_TRUE(page().wait_for(frame + ".received.some((m) => m.type === 'explained')"));
  EXPECT_EQ(calls("readBook"), json(R"([["b1", {"ch": 0, "para": 4, "seg": 0}]])"));
  // The lookup page's own message goes on whole: the core reads term, sentence and book from it.
  EXPECT_EQ(calls("lookupExplain"),
            json(R"([[{"from": "reader", "type": "explain", "id": "q1", "term": "雪"}]])"));
  EXPECT_EQ(page().value(frame + ".received.find((m) => m.type === 'explained').id"), "q1");
}

TEST_F(ManagerPages, BandPreviewLoopsTheChapterAndRestartsForItsLook) {
  const Json book = {{"id", "b1"},
                     {"title", "雪国"},
                     {"pos", {{"ch", 1}, {"para", 2}, {"seg", 0}}},
                     {"chapters",
                      {{{"title", "一"}, {"paras", 12}, {"chars", 100}},
                       {{"title", "二"}, {"paras", 12}, {"chars", 100}}}}};
  ASSERT_TRUE(page().open({{"decks", Json::array()}, {"books", {book}}, {"view", "book:b1"}}));
  ASSERT_TRUE(page().wait_for("document.querySelector('.book-page .tabs')"));
  const std::string tab = "[...document.querySelectorAll('.tab')].find((t) => t.textContent === ";
  page().value("(" + tab + "'阅读设置').click(), true)");
  const std::string first = "document.querySelector('.band-preview .book-item')";
  // The chapter being read replaces the samples once it is fetched, from its paragraph on.
  ASSERT_TRUE(page().wait_for(first + ".textContent.startsWith('第 2 章第 2 段')"));
  // The speed row explains the rate in English words.
  EXPECT_EQ(page().value("document.querySelector('.settings-pane').textContent.includes("
                         "'英文大约每分钟 73 个词')"),
            true);
  // Neighbours alternate their colour.
  ASSERT_TRUE(page().wait_for("document.querySelectorAll('.band-preview .book-item').length >= 2"));
  EXPECT_EQ(page().value("[...document.querySelectorAll('.band-preview .book-item')].slice(0, 2)"
                         ".map((e) => e.classList.contains('alt'))"),
            Json({false, true}));

  // A theme restarts it at once, the first segment already 30 % through its scroll.
  const Json restarted = page().value(
      "(() => { const before = " + first +
      "; [...document.querySelectorAll('.segmented button')].find((b) =>"
      " b.textContent === '米色底').click(); const now = " +
      first +
      "; const a = now.getAnimations().find((x) => x.effect.getKeyframes().length === 2);"
      " return {fresh: now !== before, items: document.querySelectorAll('.band-preview "
      ".book-item').length, cream: document.querySelector('.band-preview').classList"
      ".contains('theme-cream'), at: a.currentTime / a.effect.getTiming().duration}; })()");
  EXPECT_EQ(restarted["fresh"], true);
  EXPECT_EQ(restarted["items"], 1);
  EXPECT_EQ(restarted["cream"], true);
  EXPECT_NEAR(restarted["at"].get<double>(), 0.3, 1e-6);
  // A slider only once it rests.
  EXPECT_EQ(page().value("(() => { window.shown = " + first +
                         "; const s = document.querySelector('.settings-pane"
                         " input[aria-label=\"字号\"]'); s.value = 50;"
                         " s.dispatchEvent(new Event('input')); return " +
                         first + " === window.shown; })()"),
            true);
  ASSERT_TRUE(page().wait_for(
      "getComputedStyle(document.querySelector('.band-preview')).fontSize === '50px'"));
  EXPECT_EQ(page().value(first + " !== window.shown"), true);

  // A narrower pane restarts it too: a restart empties the track, a segment leaving does not.
  page().value(
      "(window.sentinel = document.createElement('i'), document.querySelector("
      "'.band-preview .book-track').append(sentinel), true)");
  gtk_window_resize(GTK_WINDOW(page().window()), 900, 720);
  ASSERT_TRUE(page().wait_for("!sentinel.isConnected"));

  // Back on the text, nothing scrolls.
  page().value("(" + tab + "'正文').click(), true)");
  EXPECT_EQ(page().value("document.querySelectorAll('.band-preview .book-item').length"), 0);
}

// The window opened on a book the page's state does not hold yet (the tray's import opens it
// on the book it has just added) waits for it, showing that it is opening, and draws the
// book's page once a state brings it; one that never comes gives the shelf after a while.
TEST_F(ManagerPages, ARouteToABookNotYetInTheStateWaitsForIt) {
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 2)}}, {"view", "book:late"}}));
  EXPECT_EQ(page().value("document.querySelector('.page').textContent"), "正在打开这本书…");
  // A state without the book changes nothing.
  page().value("(window.__fake.push(), true)");
  page().value(
      "window.api.getState().then((s) => { window.__fake.emit({type: 'state', state: s});"
      " return true; })");
  EXPECT_EQ(page().value("document.querySelector('.page').textContent"), "正在打开这本书…");
  page().value(
      "window.api.getState().then((s) => { s.books = [{id: 'late', title: 'Late', author: '',"
      " lang: 'en', speechLang: 'en-US', chars: 10, pos: {ch: 0, para: 0, seg: 0},"
      " progress: 0, finished: false, readAt: 0, chapters: [{title: 'One', paras: 1,"
      " chars: 10}]}]; window.__fake.emit({type: 'state', state: s}); return true; })");
  ASSERT_TRUE(page().wait_for("document.querySelector('.page h1')"));
  EXPECT_EQ(page().value("document.querySelector('.page h1').textContent"), "Late");
  EXPECT_EQ(page().value("document.querySelector('.book-list .active .name').textContent"), "Late");

  // A book that never comes: the shelf, once the wait is over.
  page().value("(window.__fake.emit({type: 'navigate', view: 'book:never'}), true)");
  EXPECT_EQ(page().value("document.querySelector('.page').textContent"), "正在打开这本书…");
  EXPECT_TRUE(page().wait_for("document.querySelector('.page h1')?.textContent === 'Late'", 20000));
}

// What befell the user's data shows above the page until they say they have read it.
TEST_F(ManagerPages, NoticesStayUntilTheUserHasReadThem) {
  const Json notices = {
      "⚠ library.json 读不了，里面的词库和卡片都没有载入。原文件保留为 "
      "~/.local/share/Zorvane/library.json.corrupt-1765900000000",
      "⚠ 收件箱里的 big.json 超过 50000 条，多出的部分没有导入"};
  ASSERT_TRUE(page().open({{"decks", {sized_deck("d", 2)}}, {"notices", notices}}));
  EXPECT_EQ(page().value("[...document.querySelectorAll('.main .notice')]"
                         ".map((p) => p.textContent)"),
            notices);
  page().value(
      "([...document.querySelectorAll('.notices button')].find((b) =>"
      " b.textContent === '知道了').click(), true)");
  ASSERT_TRUE(page().wait_for("document.querySelector('.notices').hidden"));
  EXPECT_EQ(calls("dismissNotices"), Json::array({Json::array()}));
  EXPECT_EQ(page().value("document.querySelectorAll('.notice').length"), 0);
}

}  // namespace
}  // namespace zorvane::testing
