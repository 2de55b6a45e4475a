// Each manager page in the light and the dark appearance. The page follows the desktop's
// preference; with ZV_SCREENSHOTS set to a folder, each page is also saved there as a PNG to
// be looked at.

#include "manager_pages.hpp"

namespace zorvane::testing {
namespace {

// Builds one fixed library and walks a single open page through eight named views, once per
// appearance. The desktop's preference is set before the page opens, then the page's media query,
// background and card text are checked. A step of the walk may navigate, click or scroll, waits
// for elements that show it is drawn, and takes a snapshot. The steps share the page, so order
// matters: the first has no navigation and takes what is already displayed.
Json sample_library() {
  Json cards = Json::array();
  const std::vector<std::vector<std::string>> rows = {
      {"見透かす", "みすかす", "看透，看穿", "相手の考えを見透かす。", "2"},
      {"機会", "きかい", "机会", "", "2"},
      {"諦める", "あきらめる", "放弃，死心", "夢を諦める。", "4"},
      {"<b>不是标签</b>", "", "卡片里的尖括号照原样显示", "", ""},
      {"懐かしい", "なつかしい", "怀念的", "懐かしい歌。", "4"},
      {"素直", "すなお", "坦率，老实", "", "1"},
  };
  for (const auto& r : rows) {
    Json card = {{"front", r[0]}, {"reading", r[1]}, {"back", r[2]}, {"example", r[3]}};
    // A card without an accent has no such key at all, while an empty reading or example is still
    // sent as an empty string.
    if (!r[4].empty()) card["accent"] = r[4];
    cards.push_back(card);
  }
  const Json book = {{"id", "b1"},
                     {"title", "雪国"},
                     {"author", "川端康成"},
                     {"progress", 0.18},
                     {"pos", {{"ch", 1}, {"para", 3}, {"seg", 0}}},
                     {"chapters",
                      {{{"title", "第一章"}, {"paras", 12}, {"chars", 5000}},
                       {{"title", "第二章"}, {"paras", 12}, {"chars", 4000}},
                       {{"title", "第三章"}, {"paras", 12}, {"chars", 3345}}}}};
  return {{"decks",
           {{{"id", "jp"}, {"name", "日语 N2"}, {"cards", cards}},
            {{"id", "big"}, {"name", "四级词汇"}, {"size", 4500}}}},
          {"books", {book}},
          {"voiceLangs", {"en-US", "zh-CN"}},
          {"settings", {{"shortcutFamiliar", "Command+Shift+F"}}}};
}

// The parameter is true for the dark appearance.
class Appearance : public ::testing::TestWithParam<bool> {};

TEST_P(Appearance, EveryPageFollowsTheDesktop) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const bool dark = GetParam();
  // These settings are shared by the whole process and outlive the test, so the light run sets
  // false explicitly instead of relying on a default.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  ManagerPage page;
  Json config = sample_library();
  config["view"] = "welcome";
  ASSERT_TRUE(page.open(config, 1100, 720));
  EXPECT_EQ(page.value("matchMedia('(prefers-color-scheme: dark)').matches"), dark);
  EXPECT_EQ(page.value("getComputedStyle(document.body).backgroundColor"),
            dark ? "rgb(28, 29, 31)" : "rgb(247, 247, 245)");
  // Card text is text: the angle brackets of a front show as typed.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('.list-rows .row').length === 6"));
  // The index counts from 0, so 3 is the fourth row. Had the front been parsed as markup,
  // textContent would be 不是标签 without the brackets.
  EXPECT_EQ(page.value("document.querySelector('.row[data-index=\"3\"] .front').textContent"),
            "<b>不是标签</b>");

  // Keeps the two runs from writing the same name: deck-light and deck-dark.
  const std::string suffix = dark ? "-dark" : "-light";
  // Each page, and the parts of the settings that sit below the fold.
  const std::vector<std::pair<std::string, std::string>> views = {
      {"deck", ""},           {"settings", "settings"},
      {"speech", "settings"}, {"capture", "settings"},
      {"quiz-setup", "quiz"}, {"quiz", "quiz"},
      {"book", "book:b1"},    {"book-settings", "book:b1"}};
  for (const auto& [name, view] : views) {
    if (!view.empty()) {
      // The comma expression makes the script's result a plain true, whatever emit returns.
      page.value("(window.__fake.emit({type: 'navigate', view: '" + view + "'}), true)");
    }
    // The step before navigated to the same view and pictured it before the start. Here the
    // primary button is clicked, and the number shows that a question is up.
    if (name == "quiz") {
      page.value("(document.querySelector('.quiz-actions .btn.primary').click(), true)");
      ASSERT_TRUE(page.wait_for("document.querySelector('.quiz-number')"));
    }
    // A hidden element has no box to scroll to, so the note must be revealed first.
    if (name == "speech") {
      ASSERT_TRUE(page.wait_for("!document.querySelector('.voice-note').hidden"));
      page.value("(document.querySelector('.voice-note').scrollIntoView({block: 'center'}), true)");
    }
    if (name == "capture") {
      ASSERT_TRUE(page.wait_for("document.querySelector('.capture-note')"));
      page.value(
          "(document.querySelector('.capture-note').scrollIntoView({block: 'center'}), true)");
    }
    if (name == "book" || name == "book-settings") {
      ASSERT_TRUE(page.wait_for("document.querySelector('.para.now')"));
      // The band's segment style must not reach the sidebar's entry of the book.
      EXPECT_EQ(page.value("getComputedStyle(document.querySelector('.sidebar .side-item.active'))"
                           ".position"),
                "static");
    }
    // The tab is found by its label, so a renamed label makes find return undefined and the click
    // throw.
    if (name == "book-settings") {
      page.value(
          "([...document.querySelectorAll('.tab')].find((t) => t.textContent ==="
          " '阅读设置').click(), true)");
      ASSERT_TRUE(page.wait_for("document.querySelector('.band-preview .book-item')"));
    }
    ASSERT_TRUE(page.wait_for("document.querySelector('.page').childElementCount > 0"));
    // A failed snapshot is recorded and the walk goes on, whereas a failed wait ends the test.
    EXPECT_TRUE(page.snapshot(name + suffix));
  }
  // Read once after the walk, so an entry left by any of the views fails the run.
  EXPECT_EQ(page.value("window.__fake.violations"), Json::array());
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, Appearance, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // Names the cases by appearance, so false gives a test name ending in
                           // /Light.
                           return param.param ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace zorvane::testing
