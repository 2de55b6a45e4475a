#include "zv_core/books/epub.hpp"
#include "zv_core/formats/zip.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "zv_core/base/store.hpp"

namespace {

namespace epub = zv_core::epub;
namespace formats = zv_core::formats;
namespace fs = std::filesystem;

// A book held in memory that counts how often each part is read.
class MemoryBook : public formats::PartSource {
 public:
  std::map<std::string, std::string> parts;
  std::map<std::string, int> reads;

  std::vector<std::string> list_names() const override {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : parts)
      names.push_back(name);
    return names;
  }
  zv_core::Result<std::optional<std::string>> read_part(std::string_view name) override {
    ++reads[std::string(name)];
    const auto found = parts.find(std::string(name));
    if (found == parts.end()) return {std::nullopt};
    return {found->second};
  }
};

std::string fixture(const std::string& name) {
  return zv_test::read_file(std::string(ZV_SOURCE_DIR) + "/tests/fixtures/epub/" + name);
}

// A package at OEBPS/content.opf with the given manifest items and spine itemrefs.
MemoryBook book_of(const std::string& manifest, const std::string& spine,
                   const std::map<std::string, std::string>& documents,
                   const std::string& metadata = "<dc:title>T</dc:title>") {
  MemoryBook book;
  book.parts["META-INF/container.xml"] =
      "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
  book.parts["OEBPS/content.opf"] = "<package><metadata>" + metadata + "</metadata><manifest>" +
                                    manifest + "</manifest><spine toc=\"ncx\">" + spine +
                                    "</spine></package>";
  for (const auto& [name, text] : documents)
    book.parts["OEBPS/" + name] = text;
  return book;
}

std::string item(const std::string& id, const std::string& href,
                 const std::string& type = "application/xhtml+xml",
                 const std::string& properties = "") {
  return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"" +
         (properties.empty() ? "" : " properties=\"" + properties + "\"") + "/>";
}

std::string itemref(const std::string& id, const std::string& more = "") {
  return "<itemref idref=\"" + id + "\"" + more + "/>";
}

std::string nav_of(const std::string& links, const std::string& before = "") {
  return "<html><body>" + before + "<nav epub:type=\"toc\"><ol>" + links +
         "</ol></nav></body></html>";
}

std::string link(const std::string& href, const std::string& label) {
  return "<li><a href=\"" + href + "\">" + label + "</a></li>";
}

// The book as text: one line of metadata, then per chapter its title, heads and paragraphs.
std::string dump(const zv_core::Result<epub::ParsedBook>& result) {
  if (!result) {
    const zv_core::Error& error = result.error();
    if (error.system) return "system: " + error.system.message();
    return error.reason + ": " + error.message;
  }
  const epub::ParsedBook& book = *result;
  std::string out = book.title + " | " + book.author + " | " + book.language + "\n";
  for (const auto& chapter : book.chapters) {
    out += "# " + chapter.title + " [";
    for (uint32_t head : chapter.heads)
      out += std::to_string(head) + ",";
    out += "]\n";
    for (const auto& para : chapter.paras)
      out += "  " + std::string(para) + "\n";
  }
  return out;
}

std::string read_zip(const std::string& bytes) {
  auto opened = formats::open_zip(bytes);
  return dump(epub::read_epub(*opened));
}

const std::string kRubyOpen = "\xEE\x80\x80", kRubySep = "\xEE\x80\x81",
                  kRubyClose = "\xEE\x80\x82";

TEST(EpubPandoc, JapaneseWithRubyAndFootnotes) {
  const auto r = [](const std::string& base, const std::string& reading) {
    return kRubyOpen + base + kRubySep + reading + kRubyClose;
  };
  EXPECT_EQ(
      read_zip(fixture("ruby-ja.epub")),
      "走れメロス | 太宰治 | ja\n"
      "# 走れメロス [0,]\n  走れメロス\n  太宰治\n"
      "# 第一章 [0,]\n  第一章\n  " +
          r("メロス", "めろす") + "は" + r("激怒", "げきど") + "した。必ず、かの" +
          r("邪智暴虐", "じゃちぼうぎゃく") +
          "の王を除かなければならぬと決意した。1\n"
          "  メロスには政治がわからぬ。\n  "
          "王の名はディオニスである。↩︎\n"
          "# 第二章 [0,]\n  第二章\n  メロスは村の牧人である。笛を吹き、羊と遊んで暮して来た。\n");
}

TEST(EpubPandoc, EnglishEpub2WithNcx) {
  EXPECT_EQ(read_zip(fixture("english-epub2.epub")),
            "Two Roads | A. Writer | en\n"
            "# Two Roads [0,]\n  Two Roads\n  A. Writer\n"
            "# Morning [0,]\n  Morning\n  Mr. Smith arrived at 3.14 o’clock. He sat down.\n"
            "  It was quiet.\n"
            "# Evening [0,]\n  Evening\n  The roads diverged in a yellow wood.\n");
}

class BookFolderTest : public testing::Test {
 protected:
  // Unpacks a ZIP into the folder with the reader itself.
  void unpack(const std::string& bytes) {
    zv_core::Result<formats::ZipArchive> opened = formats::open_zip(bytes);
    formats::ZipArchive& archive = *opened;
    for (const std::string& name : formats::list_entries(archive)) {
      fs::create_directories((root() / name).parent_path());
      zv_test::write_file(root() / name, **formats::read_entry(archive, name));
    }
  }
  formats::BookFolder folder() {
    std::vector<std::string> names;
    EXPECT_TRUE(zv_core::store::list_files(root(), "", names).ok());
    return formats::BookFolder(root(), names);
  }
  fs::path root() const { return temp_.path() / "book.epub"; }

  zv_test::TempFolder temp_;
};

TEST_F(BookFolderTest, AFolderAndItsZipGiveTheSameBook) {
  const std::string bytes = fixture("ruby-ja.epub");
  unpack(bytes);
  formats::BookFolder unpacked = folder();
  EXPECT_EQ(dump(epub::read_epub(unpacked)), read_zip(bytes));
  // Names differing only in case are found, as in the archive.
  EXPECT_TRUE(formats::read_folder_part(unpacked, "meta-inf/CONTAINER.xml")->has_value());
  const auto missing = formats::read_folder_part(unpacked, "missing.xhtml");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

// A link inside the book's folder that points outside it is refused, so no other file of the user
// can flow into the book.
TEST_F(BookFolderTest, LinksLeadingOutOfTheFolderAreRefused) {
  unpack(fixture("ruby-ja.epub"));
  zv_test::write_file(temp_.path() / "secret.txt", "PRIVATE KEY");
  fs::create_directories(temp_.path() / "outside");
  zv_test::write_file(temp_.path() / "outside" / "a.xhtml", "<p>outside</p>");
  fs::remove(root() / "EPUB/text/ch002.xhtml");
  fs::create_symlink(temp_.path() / "secret.txt", root() / "EPUB/text/ch002.xhtml");
  fs::create_symlink("../../META-INF/container.xml", root() / "EPUB/text/inside.xml");
  fs::create_symlink(temp_.path() / "outside", root() / "linked");
  formats::BookFolder unpacked = folder();

  EXPECT_TRUE(formats::read_folder_part(unpacked, "EPUB/text/inside.xml")->has_value());
  const auto secret = formats::read_folder_part(unpacked, "EPUB/text/ch002.xhtml");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().system, std::errc::permission_denied);
  EXPECT_EQ(dump(epub::read_epub(unpacked)), "system: Permission denied");
  // The linked folder is not walked.
  for (const std::string& name : unpacked.names)
    EXPECT_NE(name, "linked/a.xhtml");
  EXPECT_FALSE(formats::read_folder_part(unpacked, "linked"));
}

TEST_F(BookFolderTest, FilesOverTheCapAreRefused) {
  fs::create_directories(root());
  zv_test::write_file(root() / "big.xhtml", std::string(formats::kPartCap + 1, 'x'));
  zv_test::write_file(root() / "exact.xhtml", std::string(formats::kPartCap, 'x'));
  formats::BookFolder unpacked = folder();
  EXPECT_EQ(formats::read_folder_part(unpacked, "big.xhtml").error().message,
            "这本书里有一页大得不正常，读不了。");
  EXPECT_EQ((*formats::read_folder_part(unpacked, "exact.xhtml"))->size(), formats::kPartCap);
}

TEST(EpubStructure, Failures) {
  MemoryBook empty;
  EXPECT_EQ(dump(epub::read_epub(empty)), "not-epub: 这不是 EPUB 电子书，或者它的结构不完整。");
  MemoryBook no_package = book_of("", "", {});
  no_package.parts.erase("OEBPS/content.opf");
  EXPECT_EQ(dump(epub::read_epub(no_package)),
            "not-epub: 这不是 EPUB 电子书，或者它的结构不完整。");

  MemoryBook images =
      book_of(item("i", "a.png", "image/png") + item("n", "x.xhtml"),
              itemref("i") + itemref("n", " linear=\"NO\""), {{"x.xhtml", "<p>x</p>"}});
  EXPECT_EQ(dump(epub::read_epub(images)), "not-epub: 这本书里没有列出正文。");

  MemoryBook pictures =
      book_of(item("a", "a.xhtml"), itemref("a"), {{"a.xhtml", "<div><img src='a.png'/></div>"}});
  EXPECT_EQ(dump(epub::read_epub(pictures)),
            "no-text: 这本书里没有文字（可能是漫画、图册或扫描版），没法变成弹幕。");
}

TEST(EpubStructure, EncryptionMattersOnlyForSpineDocuments) {
  MemoryBook book = book_of(item("a", "a.xhtml") + item("f", "font.otf", "font/otf"), itemref("a"),
                            {{"a.xhtml", "<p>text</p>"}});
  book.parts["META-INF/encryption.xml"] =
      "<encryption><EncryptedData><CipherData><CipherReference URI=\"OEBPS/font.otf\"/>"
      "</CipherData></EncryptedData></encryption>";
  EXPECT_EQ(dump(epub::read_epub(book)), "T |  | \n# 正文 []\n  text\n");
  book.parts["META-INF/encryption.xml"] += "<CipherReference URI=\"OEBPS/a.xhtml\"/>";
  EXPECT_EQ(dump(epub::read_epub(book)), "drm: 这本书有版权保护（DRM），读不出正文。");
}

TEST(EpubChapters, TableOfContentsCases) {
  struct Case {
    std::string name;
    MemoryBook book;
    std::string chapters;
  };
  const std::string two = "<h1>One</h1><p>a</p><h2 id=\"s2\">Two</h2><p>b</p>";
  std::vector<Case> cases;
  cases.push_back(
      {"nav in the spine is not a chapter; nav wins over NCX; landmarks before toc",
       book_of(item("nav", "nav.xhtml", "application/xhtml+xml", "nav") +
                   item("ncx", "toc.ncx", "application/x-dtbncx+xml") + item("c", "c.xhtml"),
               itemref("nav") + itemref("c"),
               {{"nav.xhtml", "<nav epub:type=\"landmarks\"><a href=\"c.xhtml\">Land</a></nav>" +
                                  nav_of(link("c.xhtml", "Nav <rt>x</rt>title"))},
                {"toc.ncx",
                 "<navMap><navPoint><navLabel><text>Ncx</text></navLabel>"
                 "<content src=\"c.xhtml\"/></navPoint></navMap>"},
                {"c.xhtml", "<p>body</p>"}}),
       "# Nav title []\n  body\n"});
  cases.push_back(
      {"NCX when the nav has no entry; nested navPoints come out flat",
       book_of(
           item("nav", "nav.xhtml", "application/xhtml+xml", "nav") +
               item("ncx", "toc.ncx", "application/x-dtbncx+xml") + item("c", "c.xhtml"),
           itemref("c"),
           {{"nav.xhtml", nav_of("")},
            {"toc.ncx",
             "<navMap><navPoint><navLabel><text>First</text></navLabel><content src=\"c.xhtml\"/>"
             "<navPoint><navLabel><text>Second</text></navLabel>"
             "<content src=\"c.xhtml#s2\"/></navPoint></navPoint></navMap>"},
            {"c.xhtml", two}}),
       "# First [0,]\n  One\n  a\n# Second [0,]\n  Two\n  b\n"});
  cases.push_back(
      {"a fragment at the start of an untitled empty chapter titles it",
       book_of(item("nav", "nav.xhtml", "application/xhtml+xml", "nav") + item("c", "c.xhtml"),
               itemref("c"),
               {{"nav.xhtml", nav_of(link("c.xhtml#top", "Top") + link("c.xhtml#s2", "Later"))},
                {"c.xhtml", "<div id=\"top\"><h1>One</h1><p>a</p></div>" + two.substr(20)}}),
       "# Top [0,]\n  One\n  a\n# Later [0,]\n  Two\n  b\n"});
  cases.push_back(
      {"a cover before the first titled chapter; later untitled documents join",
       book_of(item("nav", "nav.xhtml", "application/xhtml+xml", "nav") +
                   item("cover", "cover.xhtml") + item("c", "c.xhtml") + item("d", "d.xhtml"),
               itemref("cover") + itemref("c") + itemref("d"),
               {{"nav.xhtml", nav_of(link("c.xhtml", "Chapter"))},
                {"cover.xhtml", "<p>Cover text</p>"},
                {"c.xhtml", "<p>c</p>"},
                {"d.xhtml", "<p>d</p>"}}),
       "# 开头 []\n  Cover text\n# Chapter []\n  c\n  d\n"});
  cases.push_back({"without a usable table each document is a chapter",
                   book_of(item("a", "a.xhtml") + item("b", "b.xhtml"), itemref("a") + itemref("b"),
                           {{"a.xhtml", "<p>a</p>"}, {"b.xhtml", "<h2>Named</h2><p>b</p>"}}),
                   "# 第 1 节 []\n  a\n# Named [0,]\n  Named\n  b\n"});
  cases.push_back(
      {"a first paragraph repeating the title becomes a heading",
       book_of(item("nav", "nav.xhtml", "application/xhtml+xml", "nav") + item("a", "a.xhtml"),
               itemref("a"),
               {{"nav.xhtml", nav_of(link("a.xhtml", "第一章 開始"))},
                {"a.xhtml", "<p>第一章　開<ruby>始<rt>し</rt></ruby></p><p>x</p>"}}),
       "# 第一章 開始 [0,]\n  第一章 開" + kRubyOpen + "始" + kRubySep + "し" + kRubyClose +
           "\n  x\n"});
  cases.push_back(
      {"headings count from the chapter they land in, past an anchor or a joined document",
       book_of(item("nav", "nav.xhtml", "application/xhtml+xml", "nav") + item("c", "c.xhtml") +
                   item("d", "d.xhtml"),
               itemref("c") + itemref("d"),
               {{"nav.xhtml", nav_of(link("c.xhtml", "Chapter") + link("c.xhtml#s2", "Later"))},
                {"c.xhtml",
                 "<h1>One</h1><p>a</p><p>a2</p><h2 id=\"s2\">Two</h2><p>b</p>"
                 "<h3>Three</h3><p>c</p>"},
                {"d.xhtml", "<p>d</p><h3>Four</h3><p>e</p>"}}),
       "# Chapter [0,]\n  One\n  a\n  a2\n# Later [0,2,5,]\n  Two\n  b\n  Three\n  c\n  d\n"
       "  Four\n  e\n"});
  for (Case& c : cases) {
    const std::string text = dump(epub::read_epub(c.book));
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.chapters) << c.name;
  }
}

TEST(EpubChapters, MetadataIsShortened) {
  const std::string long_title(201, 'x');
  MemoryBook book =
      book_of(item("a", "a.xhtml"), itemref("a"), {{"a.xhtml", "<p>a</p>"}},
              "<dc:title>" + long_title + "</dc:title><dc:creator>" + std::string(120, 'a') +
                  "</dc:creator><dc:language>zh-Hans"
                  "</dc:language>");
  const auto parsed = epub::read_epub(book);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->title, std::string(199, 'x') + "…");
  EXPECT_EQ(parsed->author, std::string(120, 'a'));
  EXPECT_EQ(parsed->language, "zh-Hans");
  EXPECT_EQ(epub::shorten(std::string(200, 'y'), 200), std::string(200, 'y'));
  EXPECT_EQ(epub::shorten("𠮷𠮷𠮷", 2), "𠮷…");
}

TEST(EpubLimits, BookSizeAndChapterCount) {
  const auto sized = [](size_t units) {
    return book_of(item("a", "a.xhtml"), itemref("a"),
                   {{"a.xhtml", "<p>" + std::string(units - 1, 'a') + "</p><p>b</p>"}});
  };
  MemoryBook exact = sized(20000000);
  EXPECT_TRUE(epub::read_epub(exact).ok());
  MemoryBook over = sized(20000001);
  EXPECT_EQ(dump(epub::read_epub(over)), "too-big: 这本书太长了，读不了。");

  std::string manifest, spine;
  std::map<std::string, std::string> documents;
  for (int i = 0; i < 5001; ++i) {
    const std::string id = "c" + std::to_string(i);
    manifest += item(id, id + ".xhtml");
    spine += itemref(id);
    documents[id + ".xhtml"] = "<p>" + id + "</p>";
  }
  MemoryBook many = book_of(manifest, spine, documents);
  const auto parsed = epub::read_epub(many);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->chapters.size(), 5000u);
  EXPECT_EQ(parsed->chapters.back().paras[0], "c4999");
}

// A spine that lists one part many times reads and scans that part once.
TEST(EpubLimits, EachPartIsReadOncePerBook) {
  std::string spine;
  for (int i = 0; i < 1000; ++i)
    spine += itemref("a") + itemref("b");
  MemoryBook book = book_of(item("a", "a.xhtml") + item("b", "b.xhtml"), spine,
                            {{"a.xhtml", "<p>a</p>"}, {"b.xhtml", std::string(100000, ' ')}});
  const auto parsed = epub::read_epub(book);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->chapters.size(), 1000u);
  EXPECT_EQ(book.reads["OEBPS/a.xhtml"], 1);
  EXPECT_EQ(book.reads["OEBPS/b.xhtml"], 1);
}

}  // namespace
