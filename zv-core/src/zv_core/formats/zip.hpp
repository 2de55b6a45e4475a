#pragma once
// The ZIP container of EPUB books and workbooks: a small reader of the central directory and of
// whole stored or deflated entries under hard size caps, over bytes in memory or an open file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zv_core/formats/part_source.hpp"
#include "zv_core/formats/read_result.hpp"

namespace zv_core::formats {

struct ZipEntry {
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
};

// An open archive: its source (borrowed bytes, or an owned file closed with the archive) and
// its entries in central-directory order, each name once.
class ZipArchive : public PartSource {
 public:
  explicit ZipArchive(std::string_view bytes);
  ZipArchive(int fd, uint64_t size);
  ~ZipArchive() override;
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::vector<std::string> list_names() const override;
  Result<std::optional<std::string>> read_part(std::string_view name) override;

  std::string_view memory;
  int fd = -1;
  uint64_t size = 0;
  std::vector<std::pair<std::string, ZipEntry>> entries;
  std::unordered_map<std::string, size_t> positions;   // name -> index in entries
  std::unordered_map<std::string, std::string> lower;  // lower-case name -> name
};

// Opens an archive over borrowed bytes, or over an open file (owned from here on, closed on
// failure) of the given size.
Result<ZipArchive> open_zip(std::string_view bytes);
Result<ZipArchive> open_zip(int fd, uint64_t size);
std::vector<std::string> list_entries(const ZipArchive& archive);
// The entry of that name (exact, else by lower case), or nothing.
const ZipEntry* find_entry(const ZipArchive& archive, std::string_view name);
Result<std::optional<std::string>> read_entry(ZipArchive& archive, std::string_view name);
using PieceSink = std::function<void(std::string_view)>;
// What read_entry reads, under the same caps and failures, handed to `take` in order in pieces
// of at most `piece_size` bytes instead of whole: true when the entry exists.
// Pieces handed over before a failure are still to be dropped.
Result<bool> read_entry_pieces(ZipArchive& archive, std::string_view name, size_t piece_size,
                               const PieceSink& take);
Result<std::string> read_at(ZipArchive& archive, uint64_t offset, uint64_t length);
uint16_t read_u16(std::string_view bytes, size_t at);
uint32_t read_u32(std::string_view bytes, size_t at);

}  // namespace zv_core::formats
