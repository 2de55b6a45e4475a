// The pages' book-text module cuts paragraphs in the engine the pages really run in (its word
// segmenter is WebKitGTK's ICU) exactly as the core library does.

#include <fstream>
#include <sstream>

#include "case_tables.hpp"
#include "gui_support.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/book_text.hpp"

namespace zorvane::testing {
namespace {

class BookTextPage : public ShellTest {
 protected:
  void add_pages(MemoryPages& pages) override {
    pages.add("/b/index.html",
              "<!doctype html><meta charset=utf-8><script type=module>"
              "import * as bookText from './shared/book-text.js';"
              "import { previewTexts } from './renderer/manager/book-preview.js';"
              "import { PartedText } from './renderer/shared/text-pieces.js';"
              "window.bookText = bookText; window.previewTexts = previewTexts;"
              "window.PartedText = PartedText;</script>");
    for (const char* file : {"shared/book-text.js", "shared/letters.js",
                             "renderer/manager/book-preview.js", "renderer/shared/animations.js",
                             "renderer/shared/book-item.js", "renderer/shared/text-pieces.js"})
      pages.add(std::string("/b/") + file, zv_test::source_file(std::string("web/") + file));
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
  // Runs the page passes at once or asks the segmenter about place by place, ended just before,
  // at and after the points where a sentence is handed over; and clauses with characters beyond
  // the basic plane, whose words are read in order.
  std::string han;
  for (char32_t i = 0; i < 1600; ++i)
    zv_core::text::append_utf8(han, 0x4E00 + (i * 7919) % 0x5000);
  for (size_t units : {1023, 1024, 1025, 1279, 1280, 1281, 1535, 1536, 1537})
    more.emplace_back(han.substr(0, units * 3) + "，还有。" + han.substr(0, 300), "zh-CN");
  more.emplace_back("Marks" + std::string(3000, '!') + " Then more.", "en");
  more.emplace_back(std::string(2000, 'x') + ". " + std::string(1300, 'y') + ", z.", "en");
  std::string astral;
  for (int i = 0; i < 60; ++i)
    astral += han.substr(static_cast<size_t>(i) * 30, 90) + "𠮷";
  more.emplace_back(astral, "zh-CN");
  more.emplace_back(astral, "ja");
  // Runs of words in ideographs passed at once up to what the page slices whole to ask the words
  // about, a window of units at a time, stopped by a ruby group, a stray mark, a character beyond
  // the basic plane, a mark that joins the character before, or a variation selector beyond the
  // basic plane, at and around a window's edge.
  std::string prose;
  for (int i = 0; i < 25; ++i)
    prose += "中华人民共和国成立以来经济社会发展取得了举世瞩目的伟大成就人民生活水平显著提高";
  for (const char* odd :
       {"\uE000漢字\uE001かんじ\uE002", "\uE001", "𠮷", "\u0301", "か\u3099", "葛\U000E0100"}) {
    for (size_t units : {254, 255, 256, 257})
      more.emplace_back(prose.substr(0, units * 3) + odd + prose.substr(0, 600 * 3), "ja");
  }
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
  const Json table = *zv_core::json::parse_json(zv_test::source_file("tests/cases/book_text.json"));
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

// Texts of the characters the rules look at, marks that form groups and marks that do not
// included, drawn at random: every text the unit rule defines is cut alike, not only a book's.
std::vector<Json> generated_cases() {
  // The pieces, "|" between them.
  const std::string kinds =
      "a|J|x|e| | |.|.|!|?|。|，|,|:|1|2|)|”|\"|'|Mr|Okt|Oktober|word "
      "|好|漢|かん|です|\uE000|\uE001|"
      "\uE002|\uE000ab\uE001x\uE002|\uE000漢\uE001かん\uE002|𠮷|😀|„|“|ท|ี|่|e\u0301";
  std::vector<std::string> pieces;
  for (size_t at = 0, bar = 0; bar != std::string::npos; at = bar + 1) {
    bar = kinds.find('|', at);
    pieces.push_back(kinds.substr(at, bar == std::string::npos ? bar : bar - at));
  }
  std::vector<Json> cases;
  uint32_t seed = 54;
  const auto draw = [&seed](uint32_t n) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % n;
  };
  const char* const langs[] = {"en", "de-DE", "ja", "zh-CN"};
  for (int k = 0; k < 1500; ++k) {
    std::string text;
    for (uint32_t n = draw(40); n > 0; --n)
      text += pieces[draw(static_cast<uint32_t>(pieces.size()))];
    cases.push_back({{"text", text}, {"chunk", draw(3) * 6}, {"lang", langs[draw(4)]}});
  }
  return cases;
}

TEST_F(BookTextPage, GeneratedTextsAgreeWithTheCore) {
  const std::vector<Json> cases = generated_cases();
  const Json answer =
      js("manager", "(" + zv_core::json::to_compact(Json(cases)) +
                        ").map((c) => [window.bookText.segmentParagraph(c.text, c.chunk, c.lang),"
                        " window.bookText.splitSentences(c.text, c.lang)])");
  ASSERT_EQ(answer["ok"], true) << answer;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string text = cases[i]["text"].get<std::string>();
    const std::string lang = cases[i]["lang"].get<std::string>();
    const double chunk = cases[i]["chunk"].get<double>();
    EXPECT_EQ(answer["value"][i][0], Json(zv_core::book_text::segment_text(text, chunk, lang)))
        << zv_core::json::to_compact(cases[i]);
    EXPECT_EQ(answer["value"][i][1], Json(zv_core::book_text::split_sentences(text, lang)))
        << zv_core::json::to_compact(cases[i]);
  }
}

// A paragraph handed over in parts: parts end anywhere, inside a ruby group or a sentence too.
Json parts_of(const std::string& text, size_t size) {
  Json parts = Json::array();
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.size(), at + size);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      ++end;
    parts.push_back(text.substr(at, end - at));
    at = end;
  }
  return parts;
}

// The preview of a chapter whose paragraph came in parts shows the core's first segments of it,
// read from the parts: the paragraph is never joined (its text refuses to be).
TEST_F(BookTextPage, PreviewCutsTheFirstSegmentsFromTheParts) {
  std::string english;
  std::string chinese;
  std::string ruby;
  for (int i = 0; english.size() < 300'000; ++i) {
    english += i % 7 ? "The rain fell on old stones, " : "and it went on. ";
    chinese += "读者在安静的花园里慢慢地走着雨落在古老的石头上";
    ruby += "\uE000東京\uE001とうきょう\uE002の\uE000大学\uE001だいがく\uE002で勉強した。";
  }
  const std::vector<std::tuple<std::string, std::string, double>> books = {
      {english, "en", 0}, {chinese, "zh-CN", 12}, {ruby, "ja", 8}};
  for (const auto& [text, lang, chunk] : books) {
    const Json parts = parts_of(text, 70'001);
    const Json answer =
        js("manager", "(() => { const text = new window.PartedText(" +
                          zv_core::json::to_compact(parts) +
                          "); text.toString = () => { throw new Error('joined'); };"
                          " return window.previewTexts({paras: [text], heads: []}, 0, " +
                          zv_core::js::number_text(chunk) + ", '" + lang + "'); })()");
    ASSERT_EQ(answer["ok"], true) << answer;
    zv_core::book_text::ParagraphSegments core(nullptr, text, chunk, lang);
    Json first = Json::array();
    for (size_t i = 0; i < 12; ++i)
      first.push_back(*core.at(i));
    EXPECT_EQ(answer["value"], first) << lang;
  }
}

// Cut whole, a paragraph in parts gives the segments of its text: sentences with marks, and a
// clause of ideographs and kana with the odd character that stops a run passed at once.
TEST_F(BookTextPage, PartsAreCutAsTheirText) {
  std::string marked;
  for (int i = 0; i < 400; ++i)
    marked +=
        i % 3 ? "Mr. Smith came at 12:30, then left. " : "\uE000漢\uE001かん\uE002字。他说：“好。”";
  std::string run;
  for (char32_t i = 0; i < 1500; ++i) {
    zv_core::text::append_utf8(run, i % 3 ? 0x4E00 + (i * 7919) % 0x5000 : 0x3041 + i % 80);
    if (i % 97 == 0) run += "𠮷";
    if (i % 131 == 0) run += "\u0301";
  }
  for (const std::string& text : {marked, run}) {
    for (size_t size : {1, 7, 1000}) {
      const Json answer =
          js("manager", "Array.from(window.bookText.paragraphSegments(" +
                            zv_core::json::to_compact(parts_of(text, size)) + ", 8, 'ja'))");
      ASSERT_EQ(answer["ok"], true) << answer;
      EXPECT_EQ(answer["value"], Json(zv_core::book_text::segment_text(text, 8, "ja"))) << size;
    }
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
