// The pages' book-text module cuts paragraphs in the engine the pages really run in (its word
// segmenter is WebKitGTK's ICU) exactly as the core library does.

#include <fstream>
#include <sstream>

#include "case_tables.hpp"
#include "gui_support.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/book_text.hpp"

namespace zorvane::testing {
namespace {

std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class BookTextPage : public ShellTest {
 protected:
  void add_pages(MemoryPages& pages) override {
    pages.add("/b/index.html",
              "<!doctype html><meta charset=utf-8><script type=module>"
              "import * as bookText from './book-text.js'; window.bookText = bookText;</script>");
    pages.add("/b/book-text.js", source_file("web/shared/book-text.js"));
    pages.add("/b/letters.js", source_file("web/shared/letters.js"));
  }

  void SetUp() override {
    ShellTest::SetUp();
    if (IsSkipped()) return;
    open("manager", "b/index.html");
    ASSERT_TRUE(spin_until([&] { return js("manager", "!!window.bookText")["value"] == true; }));
  }
};

// Chinese, Japanese and Thai paragraphs long enough to need word boundaries, beside the table.
std::vector<Json> parity_cases() {
  const Json& segments = zv_test::case_table("book_text.json").at("segments");
  std::vector<Json> cases(segments.begin(), segments.end());
  std::vector<std::pair<std::string, std::string>> more = {
      {"中华人民共和国成立以来经济社会发展取得了举世瞩目的伟大成就人民生活水平显著提高", "zh-CN"},
      {"吾輩は猫である名前はまだ無いどこで生れたかとんと見当がつかぬ何でも薄暗いじめじめした所で"
       "ニャーニャー泣いていた事だけは記憶している",
       "ja"},
      {"ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอนหรือวรรณยุกต์เช่นเดียวกับภาษาจีน", "th"},
  };
  // Clauses longer than the stretch of units whose word boundaries are asked for at once.
  std::string endless;
  for (char32_t i = 0; i < 40000; ++i)
    zv_core::text::append_utf8(endless, 0x4E00 + (i * 7919) % 0x5000);
  std::string kana;
  for (int i = 0; i < 6000; ++i)
    kana += i % 5 ? "ひらがなの" : "カタカナ";
  more.emplace_back(endless, "zh-CN");
  more.emplace_back(kana, "ja");
  // Sentences that run on long enough to be handed over in stretches, cut at a space, after a
  // clause mark (never inside "1,000") or, failing both, before a unit that may begin a line.
  std::string words;
  std::string clauses;
  std::string closers;
  for (int i = 0; i < 1500; ++i) {
    words += "word and ";
    clauses += "他们一共买了1,000本书，";
    closers += "好）好）";
  }
  more.emplace_back(words, "en");
  more.emplace_back(clauses, "zh-CN");
  more.emplace_back(closers, "zh-CN");
  for (const auto& [text, lang] : more)
    for (double chunk : {8.0, 12.0})
      cases.push_back({{"text", text}, {"chunk", chunk}, {"lang", lang}});
  return cases;
}

TEST_F(BookTextPage, SegmentsAgreeWithTheCore) {
  const std::vector<Json> cases = parity_cases();
  const Json answer =
      js("manager", "(" + zv_core::json::to_compact(Json(cases)) +
                        ").map((c) => window.bookText.segmentParagraph(c.text, c.chunk, c.lang))");
  ASSERT_EQ(answer["ok"], true) << answer;
  ASSERT_EQ(answer["value"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json core = zv_core::book_text::segment_text(cases[i]["text"].get<std::string>(),
                                                       cases[i]["chunk"].get<double>(),
                                                       cases[i]["lang"].get<std::string>());
    EXPECT_EQ(answer["value"][i], core) << cases[i]["text"];
  }
}

// Sentence ends, with the Unicode data of the core (the engine's own is newer) and the
// language's quotation marks.
TEST_F(BookTextPage, SentencesAgreeWithTheCore) {
  const Json table = *zv_core::json::parse_json(source_file("tests/cases/book_text.json"));
  const Json& cases = table["sentences"];
  const Json answer =
      js("manager", "(" + zv_core::json::to_compact(cases) +
                        ").map((c) => window.bookText.splitSentences(c.text, c.lang))");
  ASSERT_EQ(answer["ok"], true) << answer;
  ASSERT_EQ(answer["value"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string text = cases[i]["text"].get<std::string>();
    EXPECT_EQ(answer["value"][i],
              Json(zv_core::book_text::split_sentences(text, cases[i].value("lang", "zh-CN"))))
        << text;
  }
}

TEST_F(BookTextPage, WordBoundariesAgreeWithTheCore) {
  std::vector<Json> texts;
  std::vector<Json> core;
  for (const Json& c : parity_cases()) {
    const std::string visible = zv_core::book_text::plain_text(c["text"].get<std::string>());
    Json bounds = Json::array();
    for (size_t at : zv_core::book_text::word_boundaries(visible))
      bounds.push_back(zv_core::text::utf16_length(std::string_view(visible).substr(0, at)));
    texts.push_back({{"text", visible}, {"lang", c["lang"]}});
    core.push_back(bounds);
  }
  const Json answer = js(
      "manager", "(" + zv_core::json::to_compact(Json(texts)) +
                     ").map(({text, lang}) => [...Array.from(new Intl.Segmenter(lang.split('-')[0],"
                     " {granularity: 'word'}).segment(text), (s) => s.index), text.length])");
  ASSERT_EQ(answer["ok"], true) << answer;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(answer["value"][i], core[i]) << texts[i]["text"];
  }
}

}  // namespace
}  // namespace zorvane::testing
