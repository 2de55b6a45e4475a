#include "zv_core/books/book_text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_tables.hpp"
#include "test_files.hpp"
#include "zv_core/base/text.hpp"

namespace {

namespace book_text = zv_core::book_text;
namespace text = zv_core::text;
using zv_core::Json;

const Json& cases() {
  return zv_test::case_table("book_text.json");
}

std::string ruby(const std::string& base, const std::string& reading) {
  return "\xEE\x80\x80" + base + "\xEE\x80\x81" + reading + "\xEE\x80\x82";
}

// Blocks written as "p:text", "h:text" (a heading) and "#id" (an anchor).
std::vector<std::string> blocks_of(const std::string& html,
                                   const std::unordered_set<std::string>& anchors = {}) {
  const book_text::HtmlBlocks blocks = book_text::html_to_blocks(html, anchors);
  std::vector<std::string> out;
  auto anchor = blocks.anchors.begin();
  const auto add_anchors_before = [&](size_t index) {
    for (; anchor != blocks.anchors.end() && anchor->before == index; ++anchor)
      out.push_back("#" + anchor->id);
  };
  size_t index = 0;
  for (const std::string_view para : blocks.paragraphs) {
    add_anchors_before(index);
    const bool head = std::binary_search(blocks.heads.begin(), blocks.heads.end(), index);
    out.push_back((head ? "h:" : "p:") + std::string(para));
    ++index;
  }
  add_anchors_before(index);
  EXPECT_EQ(anchor, blocks.anchors.end()) << html;
  return out;
}

using Blocks = std::vector<std::string>;

TEST(HtmlToBlocks, Paragraphs) {
  struct Case {
    std::string html;
    Blocks blocks;
  };
  const std::vector<Case> cases = {
      {"<?xml version='1.0'?><!DOCTYPE html><!-- c --><head><title>T</title></head>", {}},
      {"<script>var a = '<p>x</p>';</script>", {}},
      {"<p>a</p><p>b</p>", {"p:a", "p:b"}},
      {"a<br/>b", {"p:a", "p:b"}},
      {"<h2>Title</h2><p>x</p>", {"h:Title", "p:x"}},
      {"<p><ruby>漢<rt>かん</rt>字<rt>じ</rt></ruby></p>",
       {"p:" + ruby("漢", "かん") + ruby("字", "じ")}},
      {"<p><ruby>漢<rp>(</rp><rt></rt><rp>)</rp></ruby>x</p>", {"p:漢x"}},
      {"<p><ruby> 東 京 <rt> とう\u200bきょう </rt></ruby></p>",
       {"p:" + ruby("東京", "とうきょう")}},
      {"<p>a<script>hidden</p>", {"p:ahidden"}},
      {"<p>a<SCRIPT>x</Script >b</p>", {"p:ab"}},
      {"<p>a<scripts>b</scripts></p>", {"p:ab"}},
      {"<p>文<sup>[1]</sup>章</p><p>x<sup>2</sup></p><p>1<sup>st</sup></p>",
       {"p:文章", "p:x", "p:1st"}},
      {"<p>中文第一行\n  中文第二行</p><p>English line\nnext line</p>",
       {"p:中文第一行中文第二行", "p:English line next line"}},
      {"<p>soft\u00adhyphen zero\u200bwidth hair\u200aspace</p>",
       {"p:softhyphen zerowidth hair space"}},
      {"<p>\xEE\x80\x80x</p>", {"p:x"}},
      {"<table><tr><td>a</td><td>b</td></tr></table>", {"p:a b"}},
      {"<p>&lt;tag&gt; &amp;amp; &hearts;</p>", {"p:<tag> &amp; &hearts;"}},
      {"<p>A<![CDATA[ hidden ]]>B<?pi x?>C</p>", {"p:ABC"}},
      // An internal subset goes whole, with the ">" of its declarations and quoted brackets.
      {"<!DOCTYPE html [\n<!ENTITY nbsp \"&#160;\">\n<!ENTITY q '] >'>\n]><p>x</p>", {"p:x"}},
      {"<!doctype html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"a>b.dtd\"><p>y</p>", {"p:y"}},
      // A tag ends at the first ">" outside quotes; one whose quote never closes is text, and
      // the tags after it are still found.
      {"<p title=\"a>b\">one</p><p class='c>d'>two</p>", {"p:one", "p:two"}},
      {"<p>one</p><p a=\"x>three</p><p>four</p>", {"p:one", "p:<p a=\"x>three", "p:four"}},
      {"<p>one</p><p a='x>three</p><p \"y\">four</p>", {"p:one", "p:<p a='x>three", "p:four"}},
      {"<p>a < b</p><p>c <3 d</p></><p>e</p>", {"p:a < b", "p:c <3 d", "p:</>", "p:e"}},
      {"<x:p>one</x:p><x:3>two</x:3>", {"p:one", "p:two"}},
      {"<p>tiny</p>\n<p>a.</p>\n<p>  two  spaces </p>", {"p:tiny", "p:a.", "p:two spaces"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blocks_of(c.html), c.blocks) << c.html;
}

// Paragraphs of plain ASCII between block tags are read by a shortcut; these are the tags and
// texts at its edges, each of which it must leave to the general reading or read as that does.
TEST(HtmlToBlocks, ParagraphTagsAndPlainTextsAtTheShortcutsEdges) {
  struct Case {
    std::string html;
    Blocks blocks;
  };
  const std::vector<Case> cases = {
      {"<p>a.</p>\n<p>b.</p>\n", {"p:a.", "p:b."}},
      {"<p>a</p><pre>b</pre><P>c</P><p/>d<p class=\"x\">e</p >f<br>g<br/>h",
       {"p:a", "p:b", "p:c", "p:d", "p:e", "p:f", "p:g", "p:h"}},
      {"<p>a</p><pr>b</pr><pa>c</pa>", {"p:a", "p:bc"}},
      {"<p>a</p><p>b", {"p:a", "p:b"}},
      {"<p>a</p><p>b<", {"p:a", "p:b<"}},
      {"<p>a</p><p>b</p", {"p:a", "p:b</p"}},
      {"<p>a</p><p>b</", {"p:a", "p:b</"}},
      {"<p>a</p>b < c<p>d</p>", {"p:a", "p:b < c", "p:d"}},
      {"<p>a</p><p>b &amp; c</p><p>&lt;</p>", {"p:a", "p:b & c", "p:<"}},
      {"<p>a</p><p> b</p><p>c </p><p>d  e</p><p>f\tg</p><p>h\ni</p>",
       {"p:a", "p:b", "p:c", "p:d e", "p:f g", "p:h i"}},
      {"<p>a</p><p>\xC3\xA9</p><p>x\x7Fy</p><p>\x01</p>",
       {"p:a", "p:\xC3\xA9", "p:x\x7Fy", "p:\x01"}},
      {"<p>a</p><p>b<i>c</i>d</p><p>e<span>f</span></p>", {"p:a", "p:bcd", "p:ef"}},
      {"<p>a</p><h2>b</h2><p>c</p><h3>d", {"p:a", "h:b", "p:c", "h:d"}},
      {"<p>a</p><ruby>b<rt>c</rt></ruby><p>d</p>", {"p:a", "p:" + ruby("b", "c"), "p:d"}},
      {"<p>a</p><sup>1</sup><p>b</p><td>c</td><p>d</p>", {"p:a", "p:b", "p:c", "p:d"}},
      {"<p>a</p><p title='x>y'>b</p><p>c</p>", {"p:a", "p:b", "p:c"}},
      {"<p>a</p><p title='x>b</p><p>c</p>", {"p:a", "p:<p title='x>b", "p:c"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blocks_of(c.html), c.blocks) << c.html;
  EXPECT_EQ(blocks_of("<p>a</p><p id='n'>b</p><p>c</p><p id='o'>d</p>", {"n"}),
            (Blocks{"p:a", "#n", "p:b", "p:c", "p:d"}));
}

// The shortcut looks at the markup 64 bytes at a time: every text and tag above, and runs of
// every length up to past that width, land at every place in such a stretch.
TEST(HtmlToBlocks, PlainParagraphsReadTheSameAtEveryPlaceInTheMarkup) {
  struct Piece {
    std::string html;
    std::string block;
  };
  const std::vector<Piece> pieces = {
      {"<p>a.</p>\n", "p:a."},
      {"<p>two words</p>", "p:two words"},
      {"<p>x  y</p>", "p:x y"},
      {"<p> lead</p>", "p:lead"},
      {"<p>trail </p>", "p:trail"},
      {"<p>a&amp;b</p>", "p:a&b"},
      {"<p>tab\there</p>", "p:tab here"},
      {"<P>\xC3\xA9</P>", "p:\xC3\xA9"},
      {"<p><b>bold</b> end</p>", "p:bold end"},
      {"<h2>Head</h2>", "h:Head"},
      {"<div class='c'>in div</div>", "p:in div"},
      {"<p>a < b</p>", "p:a < b"},
  };
  for (size_t pad = 0; pad < 80; ++pad) {
    std::string html = std::string(pad % 7, '\n') + "<body>";
    Blocks expected;
    for (size_t k = 0; k < pieces.size() * 2; ++k) {
      const Piece& piece = pieces[(k + pad) % pieces.size()];
      html += piece.html;
      expected.push_back(piece.block);
    }
    const std::string run(pad, 'r');
    html += "<p>" + run + "</p><p>" + run + " </p>" + std::string(pad, ' ');
    if (pad > 0) expected.insert(expected.end(), {"p:" + run, "p:" + run});
    EXPECT_EQ(blocks_of(html), expected) << html;
  }
}

// Reads markup as it stands and with an attribute on each "<p>", which has it read tag by tag.
void expect_read_as_tag_by_tag(const std::string& html) {
  std::string tagged;
  for (size_t at = 0, open = 0; at <= html.size(); at = open + 3) {
    open = std::min(html.find("<p>", at), html.size());
    tagged += html.substr(at, open - at);
    if (open < html.size()) tagged += "<p class=\"k\">";
  }
  const book_text::HtmlBlocks read = book_text::html_to_blocks(html, {});
  const book_text::HtmlBlocks by_tag = book_text::html_to_blocks(tagged, {"none"});
  EXPECT_EQ(read.paragraphs, by_tag.paragraphs) << html;
  EXPECT_EQ(read.utf16_units, by_tag.utf16_units) << html;
  EXPECT_GE(read.paragraphs.size(), 12u) << html;
}

// Markup of nothing but "<p>" and "</p>", as a book of short paragraphs is, has 64 bytes read at
// once: every kind of run around those tags, at every place in such a stretch, reads as the same
// markup does when each "<p>" carries an attribute, which has it read tag by tag.
TEST(HtmlToBlocks, ParagraphTagsAloneReadAsTagByTag) {
  const std::vector<std::string> runs = {"a.",
                                         "two words",
                                         "x  y",
                                         " lead",
                                         "trail ",
                                         "a&amp;b",
                                         "tab\there",
                                         "line\nbreak",
                                         "\xC3\xA9t\xC3\xA9",
                                         "a > b",
                                         "",
                                         "\n",
                                         " \t\r\n\f\v ",
                                         "\x01",
                                         "del\x7F",
                                         "a<b",
                                         std::string(63, 'w'),
                                         std::string(64, 'w'),
                                         std::string(65, 'w'),
                                         "one two three four five six seven eight nine ten eleven "
                                         "twelve thirteen fourteen fifteen sixteen"};
  // A run as a paragraph, as one with no end tag, between two paragraphs, and after its end tag.
  const auto shape = [](size_t k, const std::string& run) {
    switch (k % 4) {
      case 0:
        return "<p>" + run + "</p>\n";
      case 1:
        return "<p>" + run + "<p>";
      case 2:
        return run + "<p>";
      default:
        return "</p>" + run + "</p>";
    }
  };
  // Each run among short paragraphs, at every place in a stretch of 64 bytes.
  const std::string around = "<p>a.</p>\n<p>b c</p><p>d.</p>\n\n<p>e</p>";
  for (const std::string& run : runs)
    for (size_t k = 0; k < 4; ++k)
      for (size_t pad = 0; pad < 66; ++pad) {
        const std::string html = std::string(pad % 3, '\n') + "<p>" + std::string(pad, 'x') +
                                 "</p>" + around + shape(k, run) + around + around;
        expect_read_as_tag_by_tag(html);
      }
}

// A self-closing element of a skipped kind is empty: the text after it stays.
TEST(HtmlToBlocks, SelfClosingSkippedElementsAreEmpty) {
  EXPECT_EQ(blocks_of("<p>one<script src=\"x.js\"/>two</p><p>three</p><script>s</script>"),
            (Blocks{"p:onetwo", "p:three"}));
  EXPECT_EQ(blocks_of("<p>a</p><iframe/><p>b</p></iframe>"), (Blocks{"p:a", "p:b"}));
}

// Hidden elements are searched for sixteen bytes at a time: each kind, in either case, at every
// place in such a stretch, and tags of the letters around their first letters that show.
TEST(HtmlToBlocks, HiddenElementsGoWhereverTheyStand) {
  const std::vector<std::string> hidden = {"head",   "script", "style",    "svg",      "math",
                                           "rp",     "rtc",    "template", "noscript", "iframe",
                                           "object", "HEAD",   "Script",   "oBjEcT"};
  for (const std::string& name : hidden)
    for (size_t pad = 0; pad < 18; ++pad) {
      const std::string html =
          std::string(pad, ' ') + "<p>a<" + name + ">hidden</" + name + ">b</p>";
      EXPECT_EQ(blocks_of(html), (Blocks{"p:ab"})) << html;
    }
  const std::vector<std::string> shown = {"g", "j", "l", "pa", "q", "u",
                                          "G", "J", "L", "Q",  "U", "@"};
  for (const std::string& name : shown) {
    const std::string html = "<div>a<" + std::string(name) + ">shown</" + name + ">b</div>";
    const std::string text = name == "@" ? "<@>shown</@>" : "shown";
    EXPECT_EQ(blocks_of(html), (Blocks{"p:a" + text + "b"})) << html;
  }
}

// What the passes cut out (comments, CDATA, instructions, document types, hidden elements, ruby
// marks) near the end of a long document, after a body that holds none of them: each is read as
// in the same document with a mark at its very end, which makes every pass look through all of
// it. Among them, starts that only a cut makes by joining two bytes, a hidden element's tag
// inside a comment that is cut across, and starts at every place of a window near the end.
TEST(HtmlToBlocks, CutStretchesNearTheEndOfALongBodyGoAsAnywhere) {
  const std::string body = [] {
    std::string paragraphs;
    for (int i = 0; i < 200; ++i)
      paragraphs += "<p>a.</p>\n";
    return paragraphs;
  }();
  const std::vector<std::string> tails = {
      "<!-- gone -->",
      "<![CDATA[gone]]>",
      "<?pi gone?>",
      "<!doctype x>",
      "<!DOCTYPE x [<!ENTITY e 'v'>]>",
      "<script>gone</script>",
      "<SVG/>",
      "<head><title>gone</title></head>",
      "<<!-- x -->!-- joined -->",
      "<<!-- x -->?joined?>",
      "<\xEE\x80\x80script>joined</script>",
      "<!-- <script> -->shown",
      "<!-- <script> --><style>gone</style>",
      "<template>never ends",
      "<!-- never ends",
      "<",
      "<s",
      "<!",
      "\xEE\x80",
      "<p>x</p><object>gone</object><p>y</p>",
  };
  for (const std::string& tail : tails)
    for (size_t pad = 0; pad < 70; pad += 3) {
      const std::string html = body + "<p>" + std::string(pad, 'b') + "</p>" + tail;
      EXPECT_EQ(blocks_of(html), blocks_of(html + "\xEE\x80\x80")) << tail << " " << pad;
    }
}

TEST(HtmlToBlocks, Anchors) {
  const std::string html = "<p>a</p><h1 id='c2'>B</h1><p id=\"other\">c</p>";
  EXPECT_EQ(blocks_of(html, {"c2"}), (Blocks{"p:a", "#c2", "h:B", "p:c"}));
  EXPECT_EQ(blocks_of(html, {}), (Blocks{"p:a", "h:B", "p:c"}));
  EXPECT_EQ(blocks_of("<p>a<span class='x' id='n'>b</span></p>", {"n"}),
            (Blocks{"p:a", "#n", "p:b"}));
  EXPECT_EQ(blocks_of("<p>a<span xml:id='n'>b</span></p>", {"n"}), (Blocks{"p:ab"}));
}

// Documents put together from markup shapes in a fixed pseudo-random order. Their blocks, kept
// in tests/fixtures/books/markup_shapes.txt (each block on a line, an empty line after each
// document), were read by the tag-by-tag reading that came before the one-pass scan, so any
// shortcut the scan takes has to give what it gave.
std::vector<std::string> markup_shape_documents() {
  const std::vector<std::string> shapes = {"<p>",
                                           "</p>",
                                           "<P>",
                                           "</P >",
                                           "<p\nclass=x>",
                                           "<br/>",
                                           "<BR>",
                                           "<div class=\"a>b\">",
                                           "</div>",
                                           "<h2>",
                                           "</h2>",
                                           "<H3 id='t'>",
                                           "</h3>",
                                           "<span>",
                                           "</span>",
                                           "<b><i>",
                                           "</i></b>",
                                           "<li>",
                                           "<tbody>",
                                           "<td>",
                                           "<th>",
                                           "</td>",
                                           "<x:p>",
                                           "</x:p>",
                                           "<x:3>",
                                           "a.",
                                           "word",
                                           "Two words",
                                           " ",
                                           "  \n\t ",
                                           "\n",
                                           "\r\n",
                                           "&amp;",
                                           "&lt;p&gt;",
                                           "&#20013;",
                                           "&#x41;",
                                           "&nbsp;",
                                           "&bogus;",
                                           "&",
                                           "<",
                                           ">",
                                           "a < b",
                                           "<3",
                                           "</>",
                                           "中文",
                                           "\n中",
                                           "文\n",
                                           "é",
                                           "\u00ad",
                                           "\u200b",
                                           "\u3000",
                                           "\xEE\x80\x80",
                                           "<![CDATA[x<p>y]]>",
                                           "<!-- c <p> -->",
                                           "<?pi ?>",
                                           "<!DOCTYPE html>",
                                           "<ruby>漢<rt>かん</rt></ruby>",
                                           "<ruby>",
                                           "</ruby>",
                                           "<rt>",
                                           "</rt>",
                                           "<rp>(</rp>",
                                           "<sup>",
                                           "</sup>",
                                           "[1]",
                                           "注",
                                           "<SUP>2</SUP>",
                                           "<script>s<p>x</p></script>",
                                           "<style>p{}</style>",
                                           "<svg/>",
                                           "<Head>t</Head>",
                                           "<img src='a.png' alt=\"<p>\"/>",
                                           "<a id=\"n1\">",
                                           "<a id='n2'/>",
                                           "<span ID = 'n1'>",
                                           "<p a=\"unclosed>",
                                           "<p b='unclosed>",
                                           "</a>"};
  std::mt19937 pick(54);
  std::vector<std::string> documents;
  for (int d = 0; d < 400; ++d) {
    std::string html;
    for (size_t n = 1 + pick() % 30; n > 0; --n)
      html += shapes[pick() % shapes.size()];
    documents.push_back(html);
  }
  return documents;
}

TEST(HtmlToBlocks, MarkupShapesReadAsTheyAlwaysWere) {
  const std::string kept =
      zv_test::read_file(std::string(ZV_SOURCE_DIR) + "/tests/fixtures/books/markup_shapes.txt");
  std::vector<Blocks> expected(1);
  std::istringstream lines(kept);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      expected.emplace_back();
    } else {
      expected.back().push_back(line);
    }
  }
  const std::vector<std::string> documents = markup_shape_documents();
  ASSERT_EQ(expected.size(), documents.size() + 1);
  for (size_t d = 0; d < documents.size(); ++d)
    EXPECT_EQ(blocks_of(documents[d], {"n1", "n2"}), expected[d]) << documents[d];
}

TEST(HtmlToBlocks, AHugeMarkupOnlyPartIsScannedQuickly) {
  std::string html;
  for (int i = 0; i < 200000; ++i)
    html += "<script src='a.js'/><div><span class='x'></span></div>";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(book_text::html_to_blocks(html, {}).paragraphs.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(BookText, SharedCases) {
  for (const Json& c : cases()["plain"])
    EXPECT_EQ(book_text::plain_text(c["text"].get<std::string>()), c["plain"]);
  for (const Json& c : cases()["width"])
    EXPECT_EQ(book_text::text_width(c["text"].get<std::string>()), c["width"].get<double>())
        << c["text"];
  for (const Json& c : cases()["sentences"])
    EXPECT_EQ(book_text::split_sentences(c["text"].get<std::string>(), c.value("lang", "zh-CN")),
              c["sentences"].get<std::vector<std::string>>())
        << c["text"];
  for (const Json& c : cases()["segments"])
    EXPECT_EQ(book_text::segment_text(c["text"].get<std::string>(), c["chunk"].get<double>(),
                                      c["lang"].get<std::string>()),
              c["segments"].get<std::vector<std::string>>())
        << c["text"];
}

TEST(BookText, VisibleLengthCountsUtf16UnitsOfTheShownText) {
  for (const Json& c : cases()["plain"])
    EXPECT_EQ(book_text::visible_length(c["text"].get<std::string>()),
              text::utf16_length(c["plain"].get<std::string>()))
        << c["text"];
  EXPECT_EQ(book_text::visible_length("\xEE\x80\x80𠮷\xEE\x80\x81よし\xEE\x80\x82野"), 3u);
  EXPECT_EQ(book_text::visible_length("𠮷野"), 3u);
}

TEST(BookText, NoSegmentStartsWithAMarkThatMayNotBeginALine) {
  const std::string text =
      "他在「北京大学图书馆」里面认真地学习中国古代历史文化知识，“好。”然后走了";
  for (double chunk : {8.0, 9.0, 10.0, 12.0}) {
    for (const std::string& segment : book_text::segment_text(text, chunk, "zh-CN")) {
      const auto units = book_text::to_units(segment);
      ASSERT_FALSE(units.empty());
      EXPECT_EQ(std::string_view("。！？!?…‥”’」』）)】》〉］]〕｝}，、；：,;:").find(units[0].p),
                std::string_view::npos)
          << segment;
    }
  }
}

// Cuts of runs without a break (long Thai clauses, words run together) fall between grapheme
// clusters: no segment starts with a tone mark, a vowel sign or an accent that belongs to the
// character before it.
TEST(BookText, NoSegmentStartsInsideAGraphemeCluster) {
  std::string thai;
  for (int i = 0; i < 40; ++i)
    thai += "ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอนหรือวรรณยุกต์";
  std::string accents;
  for (int i = 0; i < 60; ++i)
    accents += i % 5 ? "cafe\u0301\u0300" : "cafe\u0301 ";
  std::string endless;
  for (int i = 0; i < 2000; ++i)
    endless += "ที่";
  for (const std::string& text : {thai, accents, endless}) {
    for (double chunk : {8.0, 12.0, 33.0}) {
      for (const std::string& segment : book_text::segment_text(text, chunk, "th")) {
        size_t at = 0;
        const char32_t first = text::next_code_point(segment, at);
        EXPECT_FALSE(U_GET_GC_MASK(static_cast<UChar32>(first)) & U_GC_M_MASK) << segment;
      }
    }
  }
}

TEST(BookText, RubyGroupsAreUnitsOfTheirBaseWidth) {
  const std::string text = ruby("東京", "とうきょう") + "は";
  const auto units = book_text::to_units(text);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].t, ruby("東京", "とうきょう"));
  EXPECT_EQ(units[0].p, "東京");
  EXPECT_EQ(units[0].w, 2);
  EXPECT_EQ(book_text::ruby("x", ""), "x");
  EXPECT_EQ(book_text::ruby("", "y"), "");
}

TEST(BookText, SpokenTextReadsEachRubyGroupAsItsReading) {
  const std::string open = "\xEE\x80\x80";
  const std::string sep = "\xEE\x80\x81";
  const std::string close = "\xEE\x80\x82";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {ruby("東京", "とうきょう") + "は" + ruby("大", "おお") + "きい", "とうきょうはおおきい"},
      {"a" + sep + "b" + close + "c", "abc"},
      {"before" + open + "base without a reading", "before"},
  };
  for (const auto& [marked, spoken] : cases)
    EXPECT_EQ(book_text::spoken_text(marked), spoken) << marked;
}

TEST(BookText, ChineseAndJapaneseJoinWithoutSpace) {
  for (const std::string_view lang : {"zh", "ja", "zh-CN", "ja-JP", "zh-Hant-TW"})
    EXPECT_TRUE(book_text::joins_without_space(lang)) << lang;
  for (const std::string_view lang : {"", "en-US", "ko", "z", "jam", "zhx-CN", "ZH"})
    EXPECT_FALSE(book_text::joins_without_space(lang)) << lang;
}

TEST(SegmentCache, SharesOneListPerParagraphAndChunk) {
  const auto chapters = std::make_shared<const std::vector<book_text::BookChapter>>(
      std::vector<book_text::BookChapter>{{"c", {"One. Two three four five six."}, {}}});
  book_text::SegmentCache cache;
  const auto first = book_text::segment_paragraph(cache, chapters, "en", 32, 0, 0);
  EXPECT_EQ(first, book_text::segment_paragraph(cache, chapters, "en", 32, 0, 0));
  EXPECT_NE(first, book_text::segment_paragraph(cache, chapters, "en", 8, 0, 0));
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_TRUE(book_text::segment_paragraph(cache, chapters, "en", 32, 1, 0)->empty());
  EXPECT_TRUE(book_text::segment_paragraph(cache, chapters, "en", 32, 0, -1)->empty());
  for (int chunk = 10; chunk < 80; ++chunk)
    book_text::segment_paragraph(cache, chapters, "en", chunk, 0, 0);
  EXPECT_LE(cache.entries.size(), 65u);
}

std::vector<std::string> all_of(book_text::ParagraphSegments& segments, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i)
    out.push_back(segments.at(i).value_or("(none)"));
  return out;
}

// A paragraph of a thousand copies of an ordinary one cuts into the ordinary one's segments a
// thousand times, whether read in order, counted first, or read back from the end.
TEST(ParagraphSegments, AHugeParagraphCutsAsItsOrdinaryPartsDo) {
  const std::string part =
      "Mr. Smith arrived at 3.14 p.m. and sat down. “Good,” he said, then read a long report "
      "about the garden, the stones, the rain and nobody in particular. 他说：“好。”然后走了。"
      "J. K. wrote it. It went on! ";
  const auto ordinary = book_text::segment_text(part, 12, "en-US");
  const size_t copies = 1000;
  std::string huge;
  for (size_t i = 0; i < copies; ++i)
    huge += part;
  std::vector<std::string> expected;
  for (size_t i = 0; i < copies; ++i)
    expected.insert(expected.end(), ordinary.begin(), ordinary.end());
  ASSERT_EQ(book_text::segment_text(huge, 12, "en-US"), expected);

  book_text::ParagraphSegments in_order(nullptr, huge, 12, "en-US");
  EXPECT_EQ(all_of(in_order, expected.size()), expected);
  EXPECT_FALSE(in_order.at(expected.size()));
  EXPECT_EQ(in_order.size(), expected.size());

  book_text::ParagraphSegments backwards(nullptr, huge, 12, "en-US");
  EXPECT_EQ(backwards.size(), expected.size());
  for (size_t i = expected.size(); i-- > 0;)
    ASSERT_EQ(backwards.at(i), expected[i]) << i;
}

// One sentence of hundreds of thousands of characters with no mark to cut at: split at word
// starts (Chinese) or at the width (a run of letters), no piece wider than a sentence that is
// never split, and stepping back and forth gives the pieces cut in order.
TEST(ParagraphSegments, OneEndlessSentenceFitsTheBand) {
  std::string chinese;
  for (char32_t i = 0; i < 200000; ++i)
    text::append_utf8(chinese, 0x4E00 + (i * 7919) % 0x5000);
  const std::string letters(300000, 'a');
  const std::string address =
      "See https://example.com/" + std::string(500, 'x') + "/index.html now.";
  for (const std::string* paragraph :
       std::vector<const std::string*>{&chinese, &letters, &address}) {
    const auto pieces = book_text::segment_text(*paragraph, 16, "zh-CN");
    ASSERT_GT(pieces.size(), 2u);
    std::string joined;
    for (const std::string& piece : pieces) {
      EXPECT_LE(book_text::text_width(piece), 16 * 1.15) << piece;
      joined += piece;
    }
    if (paragraph != &address) {
      EXPECT_EQ(joined, *paragraph);
    }
    book_text::ParagraphSegments segments(nullptr, *paragraph, 16, "zh-CN");
    for (const size_t i : {size_t{5}, pieces.size() - 1, size_t{700}, size_t{0}, size_t{1200}})
      if (i < pieces.size()) {
        EXPECT_EQ(segments.at(i), pieces[i]) << i;
      }
  }
}

std::string repeated(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += part;
  return out;
}

std::string without_spaces(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t from = at;
    if (!text::is_space(text::next_code_point(text, at))) out.append(text, from, at - from);
  }
  return out;
}

// Sentences that never end, of every kind of run the cut must find its way through. Each is
// handed over in stretches of about a thousand units, so the band's first segments are the same
// however far the sentence runs on; every stretch and segment holds whole characters and ruby
// groups, never begins with a mark that may not begin a line, and together they hold the text
// once (the spaces at the cuts aside).
TEST(ParagraphSegments, AnEndlessSentenceIsHandedOverAStretchAtATime) {
  std::string han;
  for (char32_t i = 0; i < 12000; ++i)
    text::append_utf8(han, 0x4E00 + (i * 7919) % 0x5000);
  const struct {
    const char* name;
    std::string text;
    const char* lang;
  } cases[] = {
      {"han", han, "zh-CN"},
      {"letters", std::string(12000, 'a'), "en"},
      {"words", repeated("word and ", 1500), "en"},
      {"clauses", repeated("他们一共买了1,000本书，", 1000), "zh-CN"},
      {"closers", repeated("好）", 6000), "zh-CN"},
      {"astral", repeated("𠮷😀", 6000), "ja"},
      {"ruby", repeated(ruby("東京", "とうきょう") + "の", 6000), "ja"},
      {"kana", repeated("ひらがなのカタカナ", 1500), "ja"},
  };
  const std::string_view may_not_begin = "。！？!?…‥”’」』）)】》〉］]〕｝}，、；：,;:";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sentences = book_text::split_sentences(c.text, c.lang);
    ASSERT_GT(sentences.size(), 1u);
    const auto segments = book_text::segment_text(c.text, 16, c.lang);
    for (const auto* pieces : {&sentences, &segments}) {
      std::string joined;
      for (const std::string& piece : *pieces) {
        const auto units = book_text::to_units(piece);
        ASSERT_FALSE(units.empty());
        std::string whole;
        for (const auto& unit : units)
          whole += unit.t;
        EXPECT_EQ(whole, piece);
        EXPECT_TRUE(text::is_valid_utf8(piece));
        EXPECT_EQ(may_not_begin.find(units[0].p), std::string_view::npos) << units[0].p;
        joined += piece;
      }
      EXPECT_EQ(without_spaces(joined), without_spaces(c.text));
    }
    for (const std::string& sentence : sentences)
      EXPECT_LE(book_text::to_units(sentence).size(), 6000u);
    for (const std::string& segment : segments)
      EXPECT_LE(book_text::text_width(segment), 16 * 1.15) << segment;

    const std::string longer = c.text + c.text;
    book_text::ParagraphSegments short_one(nullptr, c.text, 16, c.lang);
    book_text::ParagraphSegments long_one(nullptr, longer, 16, c.lang);
    for (size_t i = 0; i < 100; ++i)
      ASSERT_EQ(long_one.at(i), short_one.at(i)) << i;
  }
}

// The page twin judges letters by a table made from the core's Unicode data: they must agree on
// every code point.
TEST(Letters, ThePagesTableIsTheCoresUnicodeData) {
  const std::string source =
      zv_test::read_file(std::string(ZV_SOURCE_DIR) + "/web/shared/letters.js");
  const auto runs = [&](const std::string& name) {
    const size_t open = source.find('[', source.find("const " + name));
    const size_t close = source.find(']', open);
    std::vector<bool> in(0x110000, false);
    std::istringstream numbers(source.substr(open + 1, close - open - 1));
    size_t at = 0;
    size_t gap = 0;
    size_t length = 0;
    char comma = 0;
    while (numbers >> gap >> comma >> length) {
      at += gap;
      for (size_t k = 0; k < length; ++k)
        in[at + k] = true;
      at += length;
      numbers >> comma;
    }
    return in;
  };
  const std::vector<bool> lower = runs("LOWER_RUNS");
  const std::vector<bool> letters = runs("LETTER_RUNS");
  for (UChar32 c = 0; c < 0x110000; ++c) {
    ASSERT_EQ(lower[static_cast<size_t>(c)], u_charType(c) == U_LOWERCASE_LETTER) << c;
    ASSERT_EQ(letters[static_cast<size_t>(c)], (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0) << c;
  }
}

// Generated paragraphs of every shape the cut treats apart: prose, runs of marks, long clauses of
// letters and ideographs, ruby groups, stray marks and bytes. Their sentences, segments and units
// are weighed into one digest per shape, recorded from a cut that read every character alone, so
// any shortcut over plain text must give the very same results.
uint64_t cut_digest(const std::vector<std::string_view>& pieces, uint32_t seed) {
  std::mt19937 random(seed);
  uint64_t digest = 1469598103934665603ULL;
  const auto weigh = [&](std::string_view bytes) {
    for (const char c : bytes)
      digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    digest = (digest ^ 0x100) * 1099511628211ULL;
  };
  for (int n = 0; n < 60; ++n) {
    const size_t length = n % 20 == 0 ? 1200 + random() % 1500 : random() % 200;
    std::string para;
    for (size_t i = 0; i < length; ++i) {
      para += pieces[random() % pieces.size()];
      if (random() % 3 == 0) para += ' ';
    }
    for (const char* lang : {"en-US", "de", "ja", "zh-CN"}) {
      for (const std::string& sentence : book_text::split_sentences(para, lang))
        weigh(sentence);
      for (const double chunk : {32.0, 8.0, 100.0})
        for (const std::string& segment : book_text::segment_text(para, chunk, lang))
          weigh(segment);
    }
    for (const book_text::TextUnit& unit : book_text::to_units(para)) {
      weigh(unit.t);
      weigh(unit.p);
      weigh(std::to_string(static_cast<int>(unit.w * 2)));
    }
  }
  return digest;
}

TEST(BookText, GeneratedTextCutsAsEveryCharacterReadAlone) {
  const std::string open = "\xEE\x80\x80", sep = "\xEE\x80\x81", close = "\xEE\x80\x82";
  const std::string group = ruby("漢", "かん"), marks_base = ruby("!?", "x");
  const std::string empty_base = open + sep + "x" + close, wide_letter = ruby("ab", "x");
  struct Shape {
    const char* name;
    std::vector<std::string_view> pieces;
    uint64_t digest;
  };
  const Shape shapes[] = {
      {"prose",
       {"the",
        "reader",
        "Walked",
        "I",
        "Mr",
        "Mrs",
        "e.g",
        "U.S",
        "etc",
        "am",
        "Oktober",
        "März",
        "3",
        "12",
        "3.14",
        "10:30",
        "1,000",
        " ",
        " ",
        " ",
        ".",
        ".",
        "...",
        "!",
        "?",
        ",",
        ";",
        ":",
        "\"",
        "'",
        "(",
        ")",
        "-",
        "\t",
        "\n",
        "“",
        "”",
        "„",
        "«",
        "»",
        "supercalifragilisticexpialidociousantidisestablishmentarianism"},
       0xC39068BA8022381DULL},
      {"marks",
       {"a",  ".",  "。", "！", "？", "，", "、",       "；",
        "：", "」", "』", "）", "】", "》", "…",        "‥",
        "!",  "?",  ")",  "]",  "}",  "\"", "'",        "“",
        "”",  "‘",  "’",  "«",  "»",  " ",  "\xC2\xA0", "\xE3\x80\x80",
        "7"},
       0xACAB6DA4707098D8ULL},
      {"wide",
       {"the", "a", "word", "x", "中", "文", "我们", "日本語", "から", "です", "カタカナ", "한국어",
        " ", " ", "e\xCC\x81", "\xCC\x81", "😀", "👍🏽", "\x01"},
       0x9A0E439B1A2A51A2ULL},
      {"ruby",
       {group,  marks_base, empty_base,     wide_letter, open,
        sep,    close,      "\xEE\x80",     "\xEE",      "\xC3",
        "\xFF", "\x80",     "\xE2\x80\x8B", "\xC2\xAD",  "\xEF\xBB\xBF",
        "a",    "b.",       "。",           " ",         "x"},
       0x8A691ADFE8E3F20FULL},
  };
  for (const Shape& shape : shapes)
    EXPECT_EQ(cut_digest(shape.pieces, 7), shape.digest) << shape.name;
}

TEST(WordSegmenter, OnePerThreadWithDictionaryBoundaries) {
  icu::BreakIterator* here = &book_text::word_segmenter();
  EXPECT_EQ(here, &book_text::word_segmenter());
  icu::BreakIterator* there = nullptr;
  std::thread([&] { there = &book_text::word_segmenter(); }).join();
  EXPECT_NE(here, there);
  // 中文分词: two words of two characters, six bytes each.
  EXPECT_EQ(book_text::word_boundaries("中文分词"), (std::vector<size_t>{0, 6, 12}));
  EXPECT_EQ(book_text::word_boundaries(""), (std::vector<size_t>{0}));
}

}  // namespace
