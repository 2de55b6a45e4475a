// One input read as the archives a user can drop on the program: a ZIP package listed and read
// entry by entry, an EPUB book and a workbook. Any crash, leak or sanitizer report is a finding;
// the results themselves are not checked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zv_core/books/epub.hpp"
#include "zv_core/formats/zip.hpp"
#include "zv_core/import/xlsx.hpp"

namespace formats = zv_core::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto opened = formats::open_zip(bytes);
  if (opened) {
    for (const std::string& name : formats::list_entries(*opened))
      (void)formats::read_entry(*opened, name);
    (void)zv_core::epub::read_epub(*opened);
  }
  zv_core::xlsx::workbook_answer(bytes);
  return 0;
}
