#pragma once
// The parts of a package (an EPUB book, a workbook) as its readers get them: by name, from a
// ZIP archive or from a book unpacked into a folder, as bytes or decoded to text. Parts come
// from outside, so each is read only up to a size cap, and a folder's files only from inside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zv_core/formats/read_result.hpp"

namespace zv_core::formats {

// The largest entry (recorded or inflated) and the largest folder file read.
inline constexpr uint64_t kPartCap = 33554432;
Error part_too_big();

// What the EPUB reader reads a book's parts through.
class PartSource {
 public:
  virtual ~PartSource() = default;
  virtual std::vector<std::string> list_names() const = 0;
  // The bytes of the part with this name, nothing when there is none, or the failure.
  virtual Result<std::optional<std::string>> read_part(std::string_view name) = 0;
};

// Parts are found by exact name, else by lower case: this adds a name to the lower-case index
// (lower-case name -> name), a later name replacing an earlier one of the same lower case.
void index_lower(std::unordered_map<std::string, std::string>& lower, const std::string& name);

// A book unpacked into a folder: the names of the files below it, relative with "/", and their
// lower-case index. Only files inside the folder are ever read.
class BookFolder : public PartSource {
 public:
  BookFolder(std::filesystem::path path, std::vector<std::string> names);
  std::vector<std::string> list_names() const override { return names; }
  Result<std::optional<std::string>> read_part(std::string_view name) override;

  std::filesystem::path path;
  std::vector<std::string> names;
  std::unordered_map<std::string, std::string> lower;
};
Result<std::optional<std::string>> read_folder_part(const BookFolder& folder,
                                                    std::string_view name);

// read_part, then the bytes decoded as an XML part.
Result<std::optional<std::string>> read_part_text(PartSource& source, std::string_view name);

}  // namespace zv_core::formats
