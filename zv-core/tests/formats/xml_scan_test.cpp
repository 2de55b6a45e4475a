/*
 * Tables of inputs and expected results for the helpers that read XML as plain text: decoding
 * bytes to UTF-8, finding tags, attributes and element text, resolving character references, and
 * turning references into package paths. The tests share no state and can run in any order. The
 * table loops print a string from the row with a failed check, which tells the rows apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zv_core/formats/encoding.hpp"
#include "zv_core/formats/escapes.hpp"
#include "zv_core/formats/markup.hpp"
#include "zv_core/formats/package_path.hpp"

namespace {

namespace formats = zv_core::formats;

TEST(XmlDecode, EncodingChoice) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The UTF-16 rows give their byte counts, 10 and 8, because the text contains zero bytes. In the
  // second, the pair D842 DFB7 joins into one character, U+20BB7. An encoding name that is not
  // known falls back to UTF-8, and bytes that are not valid there become U+FFFD.
  const std::vector<Case> cases = {
      // A byte-order mark wins over the declaration.
      {std::string("\xFF\xFE<\0?\0x\0\x2D\x4E", 10), "<?x中"},
      {std::string("\xFE\xFF\0<\xD8\x42\xDF\xB7", 8), "<𠮷"},
      {"<?xml version='1.0' encoding='GBK'?>\xD6\xD0\xCE\xC4",
       "<?xml version='1.0' encoding='GBK'?>中文"},
      {"<?xml encoding=\"Shift_JIS\"?>\x93\xFA\x96\x7B", "<?xml encoding=\"Shift_JIS\"?>日本"},
      // An unassigned byte of windows-31j is U+FFFD, not U+001A.
      {"<?xml encoding=\"shift_jis\"?>\xA0", "<?xml encoding=\"shift_jis\"?>\xEF\xBF\xBD"},
      {"<?xml encoding='x-foo'?>\xC3\xA9", "<?xml encoding='x-foo'?>é"},
      {"<?xml encoding = 'latin1'?>\xE9", "<?xml encoding = 'latin1'?>é"},
      {"\xEF\xBB\xBF<a/>", "<a/>"},
      {"<a>\xFF</a>", "<a>\xEF\xBF\xBD</a>"},
      // A declaration beyond the first 200 bytes is not seen.
      {std::string(200, ' ') + "encoding='GBK'\xD6\xD0",
       std::string(200, ' ') + "encoding='GBK'\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formats::decode_xml_bytes(c.bytes), c.text) << c.text;
}

TEST(XmlScan, AttributeValues) {
  struct Case {
    std::string text, name, value;
  };
  // A name matches in either case and after a namespace prefix, but not as a part of a longer name
  // such as idref or data-id. Values are trimmed and their entities decoded. A missing attribute
  // gives an empty string.
  const std::vector<Case> cases = {
      {"id=\"x\"", "id", "x"},
      {"a id = 'x'", "id", "x"},
      {" xml:id=\"x\"", "id", "x"},
      {" ID=\"x\"", "id", "x"},
      {" idref=\"x\"", "id", ""},
      {" data-id=\"x\"", "id", ""},
      {" href=\" a&amp;b \"", "href", "a&b"},
      {" full-path=\"OEBPS/content.opf\"", "full-path", "OEBPS/content.opf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formats::attr_value(c.text, c.name), c.value) << c.text;
}

TEST(XmlScan, TagsAndElements) {
  // Here itemref must not count as item, the > inside quotes must not end its tag, and opf:ITEM
  // must match despite its prefix and case.
  const std::string text = "<itemref idref='a'/><item href='a>b' /><opf:ITEM id=\"c\">";
  const auto tags = formats::find_tags(text, "item");
  ASSERT_EQ(tags.size(), 2u);
  // A found tag is the text after its name up to the closing >, so the slash of a self-closing tag
  // stays in.
  EXPECT_EQ(tags[0], " href='a>b' /");
  EXPECT_EQ(tags[1], " id=\"c\"");
  EXPECT_TRUE(formats::find_tags("", "item").empty());
  EXPECT_EQ(formats::element_text("<dc:title id='t'>  A &amp;\n B </dc:title >", "title"), "A & B");
  EXPECT_EQ(formats::element_text("<titles>x</titles>", "title"), "");
  // Only a comment with a proper end is removed. In <!---> the dashes of the opening cannot also
  // serve as the closing, and no --> follows later, so the rest stays as it is.
  EXPECT_EQ(formats::strip_comments("a<!-- x -->b<!--->c<!-- open"), "ab<!--->c<!-- open");
  EXPECT_EQ(formats::inner_text(" <b>a</b>\t<i>b</i> c<"), "a b c<");
}

TEST(XmlScan, CharacterReferences) {
  struct Case {
    std::string text, decoded;
  };
  // Unknown names, zero and numbers above 10FFFF are left as written, while a surrogate such as
  // D800 becomes U+FFFD. Names are case-sensitive: Yuml and yuml differ. Decoding runs once, so
  // &amp;lt; gives &lt; and not <. The twenty-digit number must not wrap round into a valid
  // character.
  const std::vector<Case> cases = {
      {"&#0;&#x110000;&bogus;&AMP;&hearts;", "&#0;&#x110000;&bogus;&AMP;&hearts;"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&nbsp;", "\xC2\xA0"},
      {"&Yuml;&yuml;", "\xC5\xB8\xC3\xBF"},
      {"&amp;lt;", "&lt;"},
      {"&#X41;&#66;&#x1F600;", "AB😀"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"a & b &; &#x; &#12a;", "a & b &; &#x; &#12a;"},
      {"&hellip;&rarr;&frac12;", "…→½"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formats::decode_entities(c.text), c.decoded) << c.text;
}

TEST(XmlScan, WhiteSpace) {
  // U+3000 and U+FEFF take three bytes each in UTF-8, so a test of single bytes for white space
  // would miss them.
  EXPECT_EQ(formats::remove_spaces(" a\u3000b\uFEFF c"), "abc");
}

TEST(XmlPaths, Resolving) {
  struct Case {
    std::string reference, base, path, fragment;
  };
  // Escapes are decoded only if the result is valid UTF-8: the cut sequence %E4%B8 and the
  // overlong %C0%80 stay as written. A leading slash still resolves below the base, steps above
  // the top are dropped, and the fragment ends at a second #.
  const std::vector<Case> cases = {
      {"../Images/a%20b.xhtml#top", "OEBPS/Text", "OEBPS/Images/a b.xhtml", "top"},
      {"a%ZZ.xhtml", ".", "a%ZZ.xhtml", ""},
      {"%E4%B8%AD.xhtml", ".", "中.xhtml", ""},
      {"%E4%B8.xhtml", ".", "%E4%B8.xhtml", ""},
      {"%C0%80.xhtml", ".", "%C0%80.xhtml", ""},
      {"../../x.xhtml", ".", "x.xhtml", ""},
      {"a%2Fb.xhtml#x#y", "t", "t/a/b.xhtml", "x"},
      {"/abs.xhtml", "OEBPS", "OEBPS/abs.xhtml", ""},
      {"#only", "OEBPS", "OEBPS", "only"},
  };
  for (const Case& c : cases) {
    const formats::PathRef ref = formats::resolve_path(c.reference, c.base);
    EXPECT_EQ(ref.path, c.path) << c.reference;
    EXPECT_EQ(ref.fragment, c.fragment) << c.reference;
  }
  // Unlike resolve_path, this keeps steps that climb above a relative start: a/../../b gives ../b.
  // At the root they are dropped. A trailing slash survives, and a path that cancels out becomes a
  // single dot.
  const std::vector<std::pair<std::string, std::string>> normal = {{"a/./b/../c/", "a/c/"},
                                                                   {"/../a", "/a"},
                                                                   {"../a", "../a"},
                                                                   {"", "."},
                                                                   {"./", "./"},
                                                                   {"/", "/"},
                                                                   {"a/..", "."},
                                                                   {"a/../../b", "../b"}};
  for (const auto& [path, result] : normal)
    EXPECT_EQ(formats::normalize_path(path), result) << path;
  // Only the one slash before the last part is cut, so a//b gives a/, but a folder made of slashes
  // alone is kept whole. A trailing slash does not count as an empty last part: a/b/ gives a.
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"OEBPS/text/ch1.xhtml", "OEBPS/text"},
      {"content.opf", "."},
      {"a//b", "a/"},
      {"//x", "//"},
      {"/x", "/"},
      {"a/b/", "a"}};
  for (const auto& [path, folder] : folders)
    EXPECT_EQ(formats::part_folder(path), folder) << path;
}

TEST(XmlScan, CiPattern) {
  EXPECT_EQ(formats::ci_pattern("dc:title"), "[dD][cC]:[tT][iI][tT][lL][eE]");
  // The dot is escaped so that it matches only itself; the hyphen and the digit have no case and
  // stay as they are.
  EXPECT_EQ(formats::ci_pattern("a.b-1"), "[aA]\\.[bB]-1");
}

}  // namespace
