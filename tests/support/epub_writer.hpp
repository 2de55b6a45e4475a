#pragma once
// EPUB 3 packages generated for tests and benchmarks: the stored mimetype first, the container
// naming the package, one XHTML document per chapter (its title as the heading, then its
// paragraphs), a navigation document listing the chapters by title, and the package with its
// manifest and spine, all but the mimetype deflated.

#include <cstdint>
#include <string>
#include <vector>

#include "zip_writer.hpp"

namespace zv_test {

// Titles and paragraphs are XHTML inline content, written as given.
struct EpubChapter {
  std::string title;
  std::vector<std::string> paragraphs;
};

struct EpubBook {
  std::string title;
  std::string language;
  std::vector<EpubChapter> chapters;
  // Paragraphs as bare <p> elements, the least markup a paragraph can have.
  bool bare = false;
};

// Marked up as common tools write it: a style sheet, and a class and an id on every paragraph
// unless they are bare.
inline std::string epub_chapter_document(const EpubChapter& chapter, size_t number, bool bare) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><title>" +
                     chapter.title + "</title><style>p{margin:0}</style></head><body><h1>" +
                     chapter.title + "</h1>\n";
  for (size_t p = 0; p < chapter.paragraphs.size(); ++p) {
    body += bare ? std::string("<p>")
                 : "<p class=\"calibre_p\" id=\"p" + std::to_string(number) + "-" +
                       std::to_string(p) + "\">";
    body += chapter.paragraphs[p] + "</p>\n";
  }
  return body + "</body></html>";
}

struct EpubFile {
  std::string name;
  std::string text;
};

// The package's files in their order, as an unpacked book holds them in its folder.
inline std::vector<EpubFile> epub_files(const EpubBook& book) {
  std::vector<EpubFile> files;
  const auto add = [&](const std::string& name, const std::string& text) {
    files.push_back({name, text});
  };
  add("mimetype", "application/epub+zip");
  add("META-INF/container.xml",
      "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
      "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
  std::string manifest, spine, nav;
  for (size_t c = 0; c < book.chapters.size(); ++c) {
    const std::string id = "c" + std::to_string(c);
    const std::string href = "text/" + id + ".xhtml";
    add("OEBPS/" + href, epub_chapter_document(book.chapters[c], c, book.bare));
    manifest +=
        "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    nav += "<li><a href=\"" + href + "\">" + book.chapters[c].title + "</a></li>";
  }
  add("OEBPS/nav.xhtml",
      "<html><body><nav epub:type=\"toc\"><ol>" + nav + "</ol></nav></body></html>");
  add("OEBPS/content.opf",
      "<package><metadata><dc:title>" + book.title + "</dc:title><dc:language>" + book.language +
          "</dc:language></metadata><manifest><item id=\"nav\" href=\"nav.xhtml\" "
          "media-type=\"application/xhtml+xml\" properties=\"nav\"/>" +
          manifest + "</manifest><spine>" + spine + "</spine></package>");
  return files;
}

// The package's entries, before they are put together, so a caller can weigh its documents.
inline std::vector<ZipItem> epub_entries(const EpubBook& book) {
  std::vector<ZipItem> entries;
  for (EpubFile& file : epub_files(book)) {
    const auto size = static_cast<uint32_t>(file.text.size());
    if (file.name == "mimetype")
      entries.push_back({std::move(file.name), std::move(file.text), 0, size});
    else
      entries.push_back({std::move(file.name), deflate_raw(file.text), 8, size});
  }
  return entries;
}

inline std::string epub_of(const EpubBook& book) {
  return zip_of(epub_entries(book));
}

}  // namespace zv_test
