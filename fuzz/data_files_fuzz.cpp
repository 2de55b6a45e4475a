// One input, read every way the program reads data from outside: as JSON text, as each of the
// data files at start, and as a deck file in the inbox. Any crash, leak or sanitizer report is
// a finding; the results themselves are not checked.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "test_files.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/defaults.hpp"
#include "zv_core/vocab/inbox.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

namespace fs = std::filesystem;
namespace library = zv_core::library;

// A fresh data folder each time: loaders rename bad files aside and the inbox deletes files.
fs::path fresh_folder() {
  static const zv_test::TempFolder temporary;
  const fs::path& folder = temporary.path();
  fs::remove_all(folder);
  fs::create_directories(folder / "inbox");
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Whatever the parse answers, it must end without a fault.
  static_cast<void>(zv_core::json::parse_json(zv_core::text::sanitize_utf8(bytes)));

  const fs::path folder = fresh_folder();
  for (const char* name : {"settings.json", "library.json", "progress.json"})
    zv_test::write_file(folder / name, bytes);
  zv_core::defaults::load_settings(folder / "settings.json");
  library::Library lib;
  library::init_library(lib, folder);
  library::load_library(lib);
  library::load_progress(lib);

  zv_test::write_file(folder / "inbox" / "deck.json", bytes);
  zv_core::inbox::AppliedFiles applied;
  zv_core::inbox::process_inbox(folder / "inbox", lib, applied);
  return 0;
}
