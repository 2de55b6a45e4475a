#pragma once
// Reading ZIP packages (EPUB books, workbooks) and scanning the XML inside them: a small reader
// of the central directory and of whole stored or deflated entries under hard size caps, the
// decoding of parts to text, and pattern helpers that find tags, attributes and elements in any
// letter case without an XML parser.

#include <re2/re2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zv_core::formats {

// A failure shown to the user: a short code ("not-epub", "too-big", "broken", "drm", ...) and
// its Chinese message.
struct ImportError {
  std::string code;
  std::string message;
};
ImportError import_error(std::string_view code, std::string_view message);

// Either a failure worded for the user or a system input/output error passed up unchanged.
using ReadError = std::variant<ImportError, std::error_code>;

// A value, nothing (absent, no error), or an error.
template <class T>
struct Result {
  std::optional<T> value;
  std::optional<ReadError> error;
};

// The largest entry (recorded or inflated) and the largest folder file read.
inline constexpr uint64_t kPartCap = 33554432;

struct ZipEntry {
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
};

// What the EPUB reader reads a book's parts through.
class PartSource {
 public:
  virtual ~PartSource() = default;
  virtual std::vector<std::string> list_names() const = 0;
  // The bytes of the part with this name, nothing when there is none, or the failure.
  virtual Result<std::string> read_part(std::string_view name) = 0;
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
  Result<std::string> read_part(std::string_view name) override;

  std::string_view memory;
  int fd = -1;
  uint64_t size = 0;
  std::vector<std::pair<std::string, ZipEntry>> entries;
  std::unordered_map<std::string, size_t> positions;   // name -> index in entries
  std::unordered_map<std::string, std::string> lower;  // lower-case name -> name
};

// Opens an archive over borrowed bytes, or over an open file (owned from here on, closed on
// failure) of the given size.
std::variant<ZipArchive, ReadError> open_zip(std::string_view bytes);
std::variant<ZipArchive, ReadError> open_zip(int fd, uint64_t size);
std::vector<std::string> list_entries(const ZipArchive& archive);
// The entry of that name (exact, else by lower case), or nothing.
const ZipEntry* find_entry(const ZipArchive& archive, std::string_view name);
Result<std::string> read_entry(ZipArchive& archive, std::string_view name);
using PieceSink = std::function<void(std::string_view)>;
// What read_entry reads, under the same caps and failures, handed to `take` in order in pieces
// of at most `piece_size` bytes instead of whole: true when the entry exists.
// Pieces handed over before a failure are still to be dropped.
Result<bool> read_entry_pieces(ZipArchive& archive, std::string_view name, size_t piece_size,
                               const PieceSink& take);
Result<std::string> read_at(ZipArchive& archive, uint64_t offset, uint64_t length);
uint16_t read_u16(std::string_view bytes, size_t at);
uint32_t read_u32(std::string_view bytes, size_t at);

// A book unpacked into a folder: the names of the files below it, relative with "/", and their
// lower-case index. Only files inside the folder are ever read.
class BookFolder : public PartSource {
 public:
  BookFolder(std::filesystem::path path, std::vector<std::string> names);
  std::vector<std::string> list_names() const override { return names; }
  Result<std::string> read_part(std::string_view name) override;

  std::filesystem::path path;
  std::vector<std::string> names;
  std::unordered_map<std::string, std::string> lower;
};
Result<std::string> read_folder_part(const BookFolder& folder, std::string_view name);

// read_part, then the bytes decoded as an XML part.
Result<std::string> read_part_text(PartSource& source, std::string_view name);

// Bytes of an XML part to text: byte-order mark, else the declared encoding, else UTF-8.
// Valid UTF-8 comes back in the same buffer.
std::string decode_xml_bytes(std::string bytes);
// The encoding decode_xml_bytes reads a part in, decided by its first kEncodingHead bytes.
inline constexpr size_t kEncodingHead = 200;
std::string_view xml_encoding(std::string_view bytes);

// Pattern building blocks.
inline constexpr std::string_view kWs =
    "\\t\\n\\x0B\\x0C\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";
inline constexpr std::string_view kPrefix = "(?:[A-Za-z0-9_.\\-]+:)?";
inline constexpr std::string_view kAttrs = "((?:[^>\"']|\"[^\"]*\"|'[^']*')*)";

// The name as pattern text matching it in any ASCII letter case.
std::string ci_pattern(std::string_view name);
// A compiled pattern for "attr:", "tags:" or "element:" and a name, built once per process.
std::shared_ptr<const RE2> pattern_cache(std::string_view kind, std::string_view name);

std::string attr_value(std::string_view text, std::string_view name);
std::vector<std::string_view> find_tags(std::string_view text, std::string_view name);
std::string element_text(std::string_view text, std::string_view name);
std::string strip_comments(std::string_view text);
std::string inner_text(std::string_view text);
std::string decode_entities(std::string_view text);
std::string collapse_whitespace(std::string_view text);
std::string remove_spaces(std::string_view text);

struct PathRef {
  std::string path;
  std::string fragment;
};
PathRef resolve_path(std::string_view reference, std::string_view base_folder);
std::string part_folder(std::string_view path);
std::string join_path(std::string_view base, std::string_view path);
std::string normalize_path(std::string_view path);
// The byte of a "%" escape's two hex digits at `at`, or nothing.
std::optional<unsigned char> percent_byte(std::string_view text, size_t at);

// Every non-overlapping match of a pattern, left to right, with its groups (group 0 first).
template <class Visit>
void for_each_match(const RE2& pattern, std::string_view text, Visit&& visit) {
  const int groups = pattern.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(static_cast<size_t>(groups));
  size_t at = 0;
  const re2::StringPiece input(text.data(), text.size());
  while (at <= text.size() &&
         pattern.Match(input, at, text.size(), RE2::UNANCHORED, found.data(), groups)) {
    const size_t start = static_cast<size_t>(found[0].data() - text.data());
    const size_t end = start + found[0].size();
    visit(found);
    at = end;
    // An empty match moves on by one whole character.
    if (end == start) {
      ++at;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    }
  }
}

}  // namespace zv_core::formats
