// The inbox folder as other programs leave it: deck files beside side files (the ".features" file,
// decks set aside earlier as ".bad", half-written copies, names of any bytes). The input's first
// piece names the files, one a line, and the pieces after it are their contents in turn. The
// folder is prepared and applied as the running program does. Beside any crash or sanitizer
// report, a finding is a file the inbox does not own (any name but ".json" and the ".features" it
// writes) that the pass removed or changed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "test_files.hpp"
#include "zv_core/vocab/inbox.hpp"
#include "zv_core/vocab/library.hpp"

namespace {

namespace fs = std::filesystem;
namespace inbox = zv_core::inbox;
namespace library = zv_core::library;

constexpr size_t kPieces = 6;

// A line of the names piece as a file name: no slash, no NUL, not "." or "..", at most 200 bytes.
std::string file_name(std::string_view line) {
  std::string name;
  for (const char c : line.substr(0, 200)) {
    if (c != '/' && c != '\0') name += c;
  }
  return name == "." || name == ".." ? std::string() : name;
}

bool owned_by_the_inbox(const std::string& name) {
  return name.ends_with(".json") || name == inbox::kFeaturesName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> pieces = zv_fuzz::split_pieces(bytes, kPieces);
  static const zv_test::TempFolder temporary;
  const fs::path& root = temporary.path();
  fs::remove_all(root);
  const fs::path folder = root / "inbox";
  fs::create_directories(folder);

  std::map<std::string, std::string> side_files;
  size_t next_piece = 1;
  std::string_view names = pieces[0];
  for (int count = 0; !names.empty() && count < 16; ++count) {
    const size_t end = names.find('\n');
    const std::string name = file_name(names.substr(0, end));
    names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    if (name.empty()) continue;
    const std::string_view content = pieces[next_piece];
    next_piece = next_piece + 1 < kPieces ? next_piece + 1 : 1;
    zv_test::write_file(folder / name, content);
    if (!owned_by_the_inbox(name)) side_files[name] = std::string(content);
  }

  inbox::prepare_folder(folder);
  library::Library lib;
  library::init_library(lib, root);
  inbox::AppliedFiles applied;
  inbox::process_inbox(folder, lib, applied);
  for (const auto& [name, content] : side_files) {
    if (!fs::exists(folder / name) || zv_test::read_file(folder / name) != content) {
      std::fprintf(stderr, "[fuzz] the pass removed or changed the side file \"%s\"\n",
                   name.c_str());
      std::abort();
    }
  }
  return 0;
}
