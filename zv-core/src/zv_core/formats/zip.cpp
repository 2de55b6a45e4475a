#include "zv_core/formats/zip.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <span>

#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::formats {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDirSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kTailSize = 65557;

Error broken() {
  return Error{"broken", "这个文件不完整或者已经损坏。"};
}

Error unknown_method() {
  return Error{"broken", "这本书用了不认识的压缩方式，读不了。"};
}

// Entries are inflated through a buffer of at most this size, small enough to stay in cache.
constexpr uint64_t kInflatePiece = 262144;

// The buffer for an entry of this recorded size: no larger than the entry needs.
size_t piece_buffer(uint64_t recorded, uint64_t piece_size) {
  return static_cast<size_t>(std::min(piece_size, std::max<uint64_t>(recorded, 4096)));
}

// A raw deflate stream inflated round by round into output its reader places, until it ends,
// fails or passes kPartCap.
class Inflation {
 public:
  explicit Inflation(std::string_view data) : status_(inflateInit2(&stream_, -MAX_WBITS)) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
  }
  // inflateEnd turns away a stream whose set-up failed, so it is safe either way.
  ~Inflation() { inflateEnd(&stream_); }
  Inflation(const Inflation&) = delete;
  Inflation& operator=(const Inflation&) = delete;

  bool going() const { return status_ == Z_OK && produced_ <= kPartCap; }
  uint64_t produced() const { return produced_; }

  // Fills `room` as far as the stream reaches: the bytes written.
  size_t fill(std::span<char> room) {
    stream_.next_out = reinterpret_cast<Bytef*>(room.data());
    stream_.avail_out = static_cast<uInt>(room.size());
    do {
      status_ = inflate(&stream_, Z_NO_FLUSH);
    } while (status_ == Z_OK && stream_.avail_out > 0);
    const size_t got = room.size() - stream_.avail_out;
    produced_ += got;
    return got;
  }

  // Success once the stream has reached its end within kPartCap.
  Result<void> end() const {
    if (status_ != Z_STREAM_END || produced_ > kPartCap) return broken();
    return success();
  }

 private:
  z_stream stream_{};
  int status_;
  uint64_t produced_ = 0;
};

// Inflates a raw deflate stream of at most kPartCap bytes, handing it over in pieces that fill
// the buffer (the last may be shorter). Nothing past the cap is handed over.
Result<void> inflate_pieces(std::string_view data, size_t piece_size, const PieceSink& take) {
  Inflation inflation(data);
  std::string piece(piece_size, '\0');
  while (inflation.going()) {
    const size_t got = inflation.fill(piece);
    if (got > 0 && inflation.produced() <= kPartCap) take(std::string_view(piece).substr(0, got));
  }
  return inflation.end();
}

// Deflate gives at best about 1032 bytes for each byte it reads.
constexpr uint64_t kDeflateBestRatio = 1032;

// The first size of an entry's inflated text: its recorded size, believed only as far as its
// stream can reach, since the zeros written for a size that lies are memory it never fills.
size_t first_text_size(uint64_t compressed, uint64_t recorded) {
  const uint64_t reachable = compressed * kDeflateBestRatio + 4096;
  return static_cast<size_t>(
      std::clamp<uint64_t>(std::min(recorded, reachable), 4096, kPartCap + 1));
}

// Inflates a raw deflate stream into at most kPartCap bytes, straight into the text it becomes:
// a book's part passes through memory once, not through a buffer and then a copy.
Result<std::string> inflate_raw(std::string_view data, uint64_t recorded) {
  Inflation inflation(data);
  std::string out(first_text_size(data.size(), recorded), '\0');
  while (inflation.going()) {
    const auto produced = static_cast<size_t>(inflation.produced());
    if (produced == out.size())
      out.resize(static_cast<size_t>(std::min<uint64_t>(out.size() * 2, kPartCap + 1)));
    inflation.fill(std::span(out).subspan(produced));
  }
  const Result<void> ended = inflation.end();
  if (!ended) return ended.error();
  out.resize(static_cast<size_t>(inflation.produced()));
  return out;
}

Result<ZipArchive> read_directory(ZipArchive archive) {
  const uint64_t tail_start = archive.size >= kTailSize ? archive.size - kTailSize : 0;
  const Result<std::string> tail = read_at(archive, tail_start, archive.size - tail_start);
  if (!tail) return tail.error();
  const std::string& bytes = *tail;
  const Error not_zip = Error{"not-epub", "这不是 EPUB 电子书（它不是一个 ZIP 包）。"};
  if (bytes.size() <= 21) return not_zip;
  size_t end = bytes.size() - 22 + 1;
  bool found = false;
  while (end-- > 0) {
    if (read_u32(bytes, end) == kEndSignature) {
      found = true;
      break;
    }
  }
  if (!found) return not_zip;
  const uint16_t count = read_u16(bytes, end + 10);
  const uint32_t dir_size = read_u32(bytes, end + 12);
  const uint32_t dir_offset = read_u32(bytes, end + 16);
  // Either field at its largest value means the real one is in a ZIP64 record, which is not read.
  if (count == 0xFFFF)
    return Error{"too-big", "这个文件里的东西太多了（装了 65,535 个以上文件的压缩包读不了）。"};
  if (dir_offset == 0xFFFFFFFF)
    return Error{"too-big", "这个文件太大了（超过 4 GB 的压缩包读不了）。"};
  const Result<std::string> dir_read = read_at(archive, dir_offset, dir_size);
  if (!dir_read) return dir_read.error();
  const std::string& dir = *dir_read;
  size_t pos = 0;
  for (uint16_t record = 0; record < count; ++record) {
    if (pos + 46 > dir.size() || read_u32(dir, pos) != kDirSignature) break;
    const uint16_t name_length = read_u16(dir, pos + 28);
    const uint16_t extra_length = read_u16(dir, pos + 30);
    const uint16_t comment_length = read_u16(dir, pos + 32);
    const size_t name_end = std::min(dir.size(), pos + 46 + name_length);
    std::string name =
        text::sanitize_utf8(std::string_view(dir).substr(pos + 46, name_end - (pos + 46)));
    ZipEntry entry;
    entry.flags = read_u16(dir, pos + 8);
    entry.method = read_u16(dir, pos + 10);
    entry.compressed_size = read_u32(dir, pos + 20);
    entry.uncompressed_size = read_u32(dir, pos + 24);
    entry.local_header_offset = read_u32(dir, pos + 42);
    auto [at, inserted] = archive.positions.try_emplace(name, archive.entries.size());
    if (inserted) {
      archive.entries.emplace_back(std::move(name), entry);
    } else {
      archive.entries[at->second].second = entry;
    }
    pos += 46 + size_t{name_length} + extra_length + comment_length;
  }
  for (const auto& [name, entry] : archive.entries)
    index_lower(archive.lower, name);
  return archive;
}

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes) : memory(bytes), size(bytes.size()) {}
ZipArchive::ZipArchive(int file, uint64_t file_size) : fd(file), size(file_size) {}
ZipArchive::~ZipArchive() {
  if (fd >= 0) ::close(fd);
}
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : memory(other.memory),
      fd(std::exchange(other.fd, -1)),
      size(other.size),
      entries(std::move(other.entries)),
      positions(std::move(other.positions)),
      lower(std::move(other.lower)) {}

std::vector<std::string> ZipArchive::list_names() const {
  return list_entries(*this);
}
Result<std::optional<std::string>> ZipArchive::read_part(std::string_view name) {
  return read_entry(*this, name);
}

Result<ZipArchive> open_zip(std::string_view bytes) {
  return read_directory(ZipArchive(bytes));
}

Result<ZipArchive> open_zip(int fd, uint64_t size) {
  return read_directory(ZipArchive(fd, size));
}

std::vector<std::string> list_entries(const ZipArchive& archive) {
  std::vector<std::string> names;
  names.reserve(archive.entries.size());
  for (const auto& [name, entry] : archive.entries)
    names.push_back(name);
  return names;
}

uint16_t read_u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t read_u32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(read_u16(bytes, at)) | static_cast<uint32_t>(read_u16(bytes, at + 2))
                                                          << 16;
}

namespace {

bool in_bounds(const ZipArchive& archive, uint64_t offset, uint64_t length) {
  return offset <= archive.size && length <= archive.size - offset;
}

}  // namespace

Result<std::string> read_at(ZipArchive& archive, uint64_t offset, uint64_t length) {
  if (!in_bounds(archive, offset, length)) return broken();
  if (archive.fd < 0)
    return std::string(
        archive.memory.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
  std::string out(static_cast<size_t>(length), '\0');
  const ssize_t got = store::read_all_at(archive.fd, out.data(), out.size(), offset);
  if (got < 0) return last_system_error();
  if (static_cast<size_t>(got) < out.size()) return broken();
  return out;
}

const ZipEntry* find_entry(const ZipArchive& archive, std::string_view name) {
  auto at = archive.positions.find(std::string(name));
  if (at == archive.positions.end()) {
    const auto folded = archive.lower.find(text::to_lower(name));
    if (folded == archive.lower.end()) return nullptr;
    at = archive.positions.find(folded->second);
  }
  return &archive.entries[at->second].second;
}

namespace {

struct LocatedEntry {
  ZipEntry entry;
  uint64_t data_start = 0;
};

// The entry of that name (exact, else by lower case) and where its data starts, nothing when
// there is none, or why it cannot be read.
Result<std::optional<LocatedEntry>> locate_entry(ZipArchive& archive, std::string_view name) {
  const ZipEntry* found = find_entry(archive, name);
  if (!found) return {std::nullopt};
  const ZipEntry entry = *found;
  if (entry.flags & 1) return Error{"drm", "这本书是加密的，读不出正文。"};
  if (entry.compressed_size > kPartCap || entry.uncompressed_size > kPartCap) return part_too_big();
  const Result<std::string> header = read_at(archive, entry.local_header_offset, 30);
  if (!header) return header.error();
  if (read_u32(*header, 0) != kLocalSignature) return broken();
  const uint64_t data_start =
      entry.local_header_offset + 30 + read_u16(*header, 26) + read_u16(*header, 28);
  return {LocatedEntry{entry, data_start}};
}

// A whole entry read, as the read of an entry that was there.
Result<std::optional<std::string>> found(Result<std::string> read) {
  if (!read) return read.error();
  return {std::move(read).value()};
}

}  // namespace

Result<std::optional<std::string>> read_entry(ZipArchive& archive, std::string_view name) {
  const Result<std::optional<LocatedEntry>> located = locate_entry(archive, name);
  if (!located) return located.error();
  if (!*located) return {std::nullopt};
  const auto& [entry, data_start] = **located;
  // Deflated bytes in memory are inflated where they lie.
  if (archive.fd < 0 && entry.method == 8) {
    if (!in_bounds(archive, data_start, entry.compressed_size)) return broken();
    return found(inflate_raw(archive.memory.substr(static_cast<size_t>(data_start),
                                                   static_cast<size_t>(entry.compressed_size)),
                             entry.uncompressed_size));
  }
  Result<std::string> data = read_at(archive, data_start, entry.compressed_size);
  if (!data || entry.method == 0) return found(std::move(data));
  if (entry.method == 8) return found(inflate_raw(*data, entry.uncompressed_size));
  return unknown_method();
}

Result<bool> read_entry_pieces(ZipArchive& archive, std::string_view name, size_t piece_size,
                               const PieceSink& take) {
  const Result<std::optional<LocatedEntry>> located = locate_entry(archive, name);
  if (!located) return located.error();
  if (!*located) return false;
  const auto& [entry, data_start] = **located;
  std::string read;
  std::string_view data;
  if (archive.fd < 0) {
    if (!in_bounds(archive, data_start, entry.compressed_size)) return broken();
    data = archive.memory.substr(static_cast<size_t>(data_start),
                                 static_cast<size_t>(entry.compressed_size));
  } else {
    Result<std::string> bytes = read_at(archive, data_start, entry.compressed_size);
    if (!bytes) return bytes.error();
    read = std::move(*bytes);
    data = read;
  }
  if (entry.method == 8) {
    const Result<void> inflated =
        inflate_pieces(data, piece_buffer(entry.uncompressed_size, piece_size), take);
    if (!inflated) return inflated.error();
    return true;
  }
  if (entry.method != 0) return unknown_method();
  for (size_t at = 0; at < data.size(); at += piece_size)
    take(data.substr(at, piece_size));
  return true;
}

}  // namespace zv_core::formats
