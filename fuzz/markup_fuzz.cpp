// One input read as the XML parts inside books and workbooks: by the scanning helpers, as a
// chapter's XHTML, as each part of a workbook, and as the chapter, package document and sheet
// of small packages stored around it, so that mutations reach the markup rather than the
// compressed bytes of a whole file. Any crash, leak or sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zip_writer.hpp"
#include "zv_core/books/book_text.hpp"
#include "zv_core/books/epub.hpp"
#include "zv_core/formats/encoding.hpp"
#include "zv_core/formats/markup.hpp"
#include "zv_core/formats/zip.hpp"
#include "zv_core/import/xlsx.hpp"

namespace {

namespace formats = zv_core::formats;
namespace xlsx = zv_core::xlsx;

// Builds a ZIP in memory from name and text pairs, keeping their order. Method 0 stores each text
// as it is, so the size given beside it is simply the text's length; a deflated entry would need
// method 8 and compressed bytes, and a mutated byte would then no longer be a byte of markup.
std::string stored_package(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<zv_test::ZipItem> items;
  for (const auto& [name, text] : parts)
    items.push_back({name, text, 0, static_cast<uint32_t>(text.size())});
  return zv_test::zip_of(items);
}

// Results are dropped throughout, since only the reading itself is under test. The raw text goes
// to each helper directly, so no helper depends on another accepting the input first.
void read_as_scanned_text(const std::string& text) {
  // The names differ in shape on purpose: "item" is also the start of "itemref", "p" and "c" are
  // single letters, "navPoint" has mixed case and "dc:title" carries a prefix.
  for (const char* name : {"item", "itemref", "p", "c", "navPoint", "dc:title"}) {
    for (std::string_view tag : formats::find_tags(text, name))
      formats::attr_value(tag, "href");
    formats::element_text(text, name);
  }
  formats::strip_comments(text);
  formats::inner_text(text);
  formats::decode_xml_bytes(text);
  zv_core::book_text::html_to_blocks(text, {"a", "note"});
}

void read_as_workbook_parts(const std::string& text) {
  xlsx::read_shared_strings(text);
  xlsx::read_date_styles(text);
  xlsx::read_relationships(text, "xl");
  xlsx::item_text(text);
  xlsx::decode_value(text);
  const char* const workbook =
      R"(<workbook><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)";
  // Targets are relative to the workbook's folder: "worksheets/sheet1.xml" stands for the entry
  // "xl/worksheets/sheet1.xml" below. The Id rId1 must match the sheet's r:id in the workbook, or
  // the sheet would not lead to the input.
  const char* const relationships =
      R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.xml"/>)"
      R"(<Relationship Id="rId3" Type="x/styles" Target="styles.xml"/></Relationships>)";
  xlsx::workbook_answer(stored_package({{"xl/workbook.xml", workbook},
                                        {"xl/_rels/workbook.xml.rels", relationships},
                                        {"xl/worksheets/sheet1.xml", text},
                                        {"xl/sharedStrings.xml", text},
                                        {"xl/styles.xml", text}}));
}

void read_as_book_parts(const std::string& text) {
  const char* const container =
      R"(<container><rootfiles><rootfile full-path="OPS/book.opf"/></rootfiles></container>)";
  const char* const package =
      R"(<package><metadata><dc:title>T</dc:title></metadata><manifest>)"
      R"(<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="n" href="nav.xhtml" properties="nav" media-type="application/xhtml+xml"/>)"
      R"(</manifest><spine><itemref idref="c"/></spine></package>)";
  // The first pass keeps a well-formed package, whose manifest and spine lead to the input as
  // chapter and navigation document. The second puts the input in the package's place too, where
  // most inputs would name no chapter.
  for (const bool text_is_package : {false, true}) {
    const std::string bytes = stored_package({{"mimetype", "application/epub+zip"},
                                              {"META-INF/container.xml", container},
                                              {"OPS/book.opf", text_is_package ? text : package},
                                              {"OPS/c.xhtml", text},
                                              {"OPS/nav.xhtml", text}});
    auto opened = formats::open_zip(bytes);
    if (opened) (void)zv_core::epub::read_epub(*opened);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  read_as_scanned_text(text);
  read_as_workbook_parts(text);
  read_as_book_parts(text);
  return 0;
}
