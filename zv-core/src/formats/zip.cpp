/*
 * Reads the parts of a book from a ZIP archive or a plain folder and turns their bytes into UTF-8
 * text that can be searched for tags, attributes and entities. Opening an archive parses its
 * directory once into an entry list with an exact and a lower-case name index; a later read looks
 * the name up, checks the local header, then copies or inflates the data. Both sources share one
 * result convention: a value, an error, or neither when the name does not exist. The path
 * functions at the end turn references written inside a part into part names.
 */
#include "formats/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/store.hpp"
#include "base/text.hpp"
#include "import/xlsx.hpp"

namespace zv_core::formats {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDirSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// The end record is 22 bytes plus a comment whose length is a 16-bit number, so it starts within
// the last 22 + 65535 = 65557 bytes of the archive.
constexpr uint64_t kTailSize = 65557;

ImportError broken() {
  return import_error("broken", "这个文件不完整或者已经损坏。");
}
ImportError part_too_big() {
  return import_error("too-big", "这本书里有一页大得不正常，读不了。");
}

// Call this straight after the failing system call, because any later call may change errno.
std::error_code last_system_error() {
  return {errno, std::system_category()};
}

// Lower-case name -> name, a later name replacing an earlier one of the same lower case.
void index_lower(std::unordered_map<std::string, std::string>& lower, const std::string& name) {
  lower[text::to_lower(name)] = name;
}

ImportError unknown_method() {
  return import_error("broken", "这本书用了不认识的压缩方式，读不了。");
}

// Entries are inflated through a buffer of at most this size, small enough to stay in cache.
constexpr uint64_t kInflatePiece = 262144;

// The buffer for an entry of this recorded size: no larger than the entry needs.
size_t piece_buffer(uint64_t recorded, uint64_t piece_size) {
  // The recorded size is only a hint here. With a piece size of 262144, a recorded 0 gives 4096
  // bytes, 10000 gives 10000 and 1000000 gives 262144; a wrong hint changes the number of rounds,
  // not the output.
  return static_cast<size_t>(std::min(piece_size, std::max<uint64_t>(recorded, 4096)));
}

// Inflates a raw deflate stream of at most kPartCap bytes, handing it over in pieces that fill
// the buffer (the last may be shorter). Nothing past the cap is handed over.
std::optional<ReadError> inflate_pieces(std::string_view data, size_t piece_size,
                                        const PieceSink& take) {
  z_stream stream{};
  // Negative window bits make zlib expect a bare deflate stream, which is how ZIP stores it; with
  // positive bits it would look for a zlib header and fail.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return broken();
  std::string piece(piece_size, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // The length comes from a 32-bit directory field, so the cast loses nothing.
  stream.avail_in = static_cast<uInt>(data.size());
  uint64_t produced = 0;
  int status = Z_OK;
  // The test is <= so that a stream of exactly kPartCap bytes gets one more round, in which
  // inflate can report the end without producing anything. That round is also why an empty piece
  // has to be skipped below.
  while (status == Z_OK && produced <= kPartCap) {
    stream.next_out = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_out = static_cast<uInt>(piece_size);
    // Repeats until the buffer is full or the stream ends or fails. Input that stops too early
    // makes inflate return Z_BUF_ERROR once it can make no progress, which leaves both loops and
    // is reported as broken.
    do {
      status = inflate(&stream, Z_NO_FLUSH);
    } while (status == Z_OK && stream.avail_out > 0);
    const size_t got = piece_size - stream.avail_out;
    produced += got;
    // Pieces go out before the end of the stream has been seen, so the sink may already hold data
    // when an error is returned. A caller must check the result before using what the sink
    // gathered.
    if (got > 0 && produced <= kPartCap) take(std::string_view(piece).substr(0, got));
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced > kPartCap) return broken();
  return std::nullopt;
}

// Inflates a raw deflate stream into at most kPartCap bytes.
Result<std::string> inflate_raw(std::string_view data, uint64_t expected) {
  std::string out;
  // Reserving from the recorded size avoids regrowth, and the clamp keeps a wild value from
  // reserving more than one byte over the cap. The string still grows if the stream yields more
  // than was recorded.
  out.reserve(static_cast<size_t>(std::clamp<uint64_t>(expected, 4096, kPartCap + 1)));
  if (auto error = inflate_pieces(data, piece_buffer(expected, kInflatePiece),
                                  [&](std::string_view piece) { out.append(piece); }))
    return {std::nullopt, *error};
  return {std::move(out), std::nullopt};
}

// Takes the archive by value, so every early return destroys it and closes its descriptor, if it
// has one. On success it is returned with its entries and both indexes filled.
std::variant<ZipArchive, ReadError> read_directory(ZipArchive archive) {
  const uint64_t tail_start = archive.size >= kTailSize ? archive.size - kTailSize : 0;
  Result<std::string> tail = read_at(archive, tail_start, archive.size - tail_start);
  if (tail.error) return *tail.error;
  const std::string& bytes = *tail.value;
  const ImportError not_zip = import_error("not-epub", "这不是 EPUB 电子书（它不是一个 ZIP 包）。");
  // An end record needs 22 bytes. Without this test the unsigned subtraction below would wrap on a
  // shorter input.
  if (bytes.size() <= 21) return not_zip;
  // Searches backwards, so the last signature in the tail wins. The decrement happens in the loop
  // test: for 100 bytes end starts at 79 and the first probe is at 78, which leaves exactly 22
  // bytes. All the fixed fields read from the record are therefore inside the tail.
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
    return import_error("too-big",
                        "这个文件里的东西太多了（装了 65,535 个以上文件的压缩包读不了）。");
  if (dir_offset == 0xFFFFFFFF)
    return import_error("too-big", "这个文件太大了（超过 4 GB 的压缩包读不了）。");
  Result<std::string> dir_read = read_at(archive, dir_offset, dir_size);
  if (dir_read.error) return *dir_read.error;
  const std::string& dir = *dir_read.value;
  size_t pos = 0;
  // A count of 0xFFFF was refused above, so this 16-bit counter can reach its limit without
  // wrapping.
  for (uint16_t record = 0; record < count; ++record) {
    // A record that is cut off or lacks its signature ends the loop without an error, and the
    // entries gathered so far are kept. Each record is 46 fixed bytes followed by its name, extra
    // field and comment, which is how pos advances.
    if (pos + 46 > dir.size() || read_u32(dir, pos) != kDirSignature) break;
    const uint16_t name_length = read_u16(dir, pos + 28);
    const uint16_t extra_length = read_u16(dir, pos + 30);
    const uint16_t comment_length = read_u16(dir, pos + 32);
    // The name may claim to run past the directory, so its end is cut to the bytes that are there.
    const size_t name_end = std::min(dir.size(), pos + 46 + name_length);
    std::string name =
        text::sanitize_utf8(std::string_view(dir).substr(pos + 46, name_end - (pos + 46)));
    ZipEntry entry;
    entry.flags = read_u16(dir, pos + 8);
    entry.method = read_u16(dir, pos + 10);
    entry.compressed_size = read_u32(dir, pos + 20);
    entry.uncompressed_size = read_u32(dir, pos + 24);
    entry.local_header_offset = read_u32(dir, pos + 42);
    // A repeated name keeps its first place in the list but takes the data of the later record:
    // records a, b, a give the list a, b with a described by the third record. The key is copied
    // here, so the name can still be moved into the list afterwards.
    auto [at, inserted] = archive.positions.try_emplace(name, archive.entries.size());
    if (inserted) {
      archive.entries.emplace_back(std::move(name), entry);
    } else {
      archive.entries[at->second].second = entry;
    }
    pos += 46 + size_t{name_length} + extra_length + comment_length;
  }
  // Runs after duplicates are merged, so the order in which lower-case clashes are settled is that
  // of the entry list, not of the raw records.
  for (const auto& [name, entry] : archive.entries)
    index_lower(archive.lower, name);
  return archive;
}

}  // namespace

ImportError import_error(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

ZipArchive::ZipArchive(std::string_view bytes) : memory(bytes), size(bytes.size()) {}
ZipArchive::ZipArchive(int file, uint64_t file_size) : fd(file), size(file_size) {}
// A negative descriptor marks an archive that lives in memory or has been moved from, and neither
// has anything to close.
ZipArchive::~ZipArchive() {
  if (fd >= 0) ::close(fd);
}
// The source's descriptor is set to -1, so only the new object closes the file. Copying the number
// instead would close it twice, perhaps after the system had given it to another file.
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
Result<std::string> ZipArchive::read_part(std::string_view name) {
  return read_entry(*this, name);
}

std::variant<ZipArchive, ReadError> open_zip(std::string_view bytes) {
  return read_directory(ZipArchive(bytes));
}

// Takes over the descriptor: the archive closes it when destroyed, and it is closed as well when
// opening fails, so the caller must not close it again.
std::variant<ZipArchive, ReadError> open_zip(int fd, uint64_t size) {
  return read_directory(ZipArchive(fd, size));
}

std::vector<std::string> list_entries(const ZipArchive& archive) {
  std::vector<std::string> names;
  names.reserve(archive.entries.size());
  for (const auto& [name, entry] : archive.entries)
    names.push_back(name);
  return names;
}

// Little-endian, so the bytes 50 4B give 0x4B50. The casts to unsigned char matter because a plain
// char above 0x7F may be negative and would set the upper bits. The caller must have checked that
// at + 1 lies inside the bytes.
uint16_t read_u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The upper half is widened before the shift, since a 16-bit value would be promoted to int and
// could overflow its sign bit. The caller must have checked that four bytes are there.
uint32_t read_u32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(read_u16(bytes, at)) | static_cast<uint32_t>(read_u16(bytes, at + 2))
                                                          << 16;
}

namespace {

// Written with a subtraction because offset + length could wrap. With a size of 100, offset 90 and
// length 20 fail, as only 10 bytes remain; the first test keeps the subtraction from going below
// zero.
bool in_bounds(const ZipArchive& archive, uint64_t offset, uint64_t length) {
  return offset <= archive.size && length <= archive.size - offset;
}

}  // namespace

// Returns its own copy of the range from either kind of archive. The bounds are checked before the
// buffer is allocated, so a length from a damaged header cannot ask for more memory than the
// archive's size.
Result<std::string> read_at(ZipArchive& archive, uint64_t offset, uint64_t length) {
  if (!in_bounds(archive, offset, length)) return {std::nullopt, broken()};
  if (archive.fd < 0)
    return {std::string(
                archive.memory.substr(static_cast<size_t>(offset), static_cast<size_t>(length))),
            std::nullopt};
  std::string out(static_cast<size_t>(length), '\0');
  const ssize_t got = store::read_all_at(archive.fd, out.data(), out.size(), offset);
  if (got < 0) return {std::nullopt, last_system_error()};
  // The range was inside the size given at opening, so a short read means the file does not hold
  // that many bytes now.
  if (static_cast<size_t>(got) < out.size()) return {std::nullopt, broken()};
  return {std::move(out), std::nullopt};
}

// An exact match comes first, so two names that differ only in case can both be reached. The
// pointer leads into the archive's entry list and is valid only while that list is unchanged.
const ZipEntry* find_entry(const ZipArchive& archive, std::string_view name) {
  auto at = archive.positions.find(std::string(name));
  if (at == archive.positions.end()) {
    const auto folded = archive.lower.find(text::to_lower(name));
    if (folded == archive.lower.end()) return nullptr;
    // This lookup needs no check: the values in the lower-case index are names taken from the
    // entry list, and each of those has a position.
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
Result<LocatedEntry> locate_entry(ZipArchive& archive, std::string_view name) {
  const ZipEntry* found = find_entry(archive, name);
  if (!found) return {};
  const ZipEntry entry = *found;
  // Bit 0 of the flags marks an encrypted entry.
  if (entry.flags & 1) return {std::nullopt, import_error("drm", "这本书是加密的，读不出正文。")};
  // Both recorded sizes are checked before anything is read, so an entry that claims too much is
  // refused without allocating for it. inflate_pieces enforces the cap again on the real output,
  // because the recorded size may be wrong.
  if (entry.compressed_size > kPartCap || entry.uncompressed_size > kPartCap)
    return {std::nullopt, part_too_big()};
  Result<std::string> header = read_at(archive, entry.local_header_offset, 30);
  if (header.error) return {std::nullopt, header.error};
  if (read_u32(*header.value, 0) != kLocalSignature) return {std::nullopt, broken()};
  // The name and extra lengths come from the local header because its extra field may differ from
  // the one in the directory. For a header at 1000 with an 8-byte name and 4 extra bytes, the data
  // starts at 1000 + 30 + 8 + 4 = 1042. The sizes stay those of the directory, as the local ones
  // may be zero when the archive was written as a stream.
  const uint64_t data_start =
      entry.local_header_offset + 30 + read_u16(*header.value, 26) + read_u16(*header.value, 28);
  return {LocatedEntry{entry, data_start}, std::nullopt};
}

}  // namespace

Result<std::string> read_entry(ZipArchive& archive, std::string_view name) {
  const Result<LocatedEntry> located = locate_entry(archive, name);
  // Covers two cases: an error is passed on, and an unknown name gives a result with neither value
  // nor error.
  if (!located.value) return {std::nullopt, located.error};
  const auto& [entry, data_start] = *located.value;
  // Deflated bytes in memory are inflated where they lie.
  if (archive.fd < 0 && entry.method == 8) {
    if (!in_bounds(archive, data_start, entry.compressed_size)) return {std::nullopt, broken()};
    return inflate_raw(archive.memory.substr(static_cast<size_t>(data_start),
                                             static_cast<size_t>(entry.compressed_size)),
                       entry.uncompressed_size);
  }
  Result<std::string> data = read_at(archive, data_start, entry.compressed_size);
  // Method 0 means stored, so the bytes just read already are the content; a failed read leaves by
  // the same return.
  if (data.error || entry.method == 0) return data;
  if (entry.method == 8) return inflate_raw(*data.value, entry.uncompressed_size);
  return {std::nullopt, unknown_method()};
}

// Like read_entry, but hands the content over in pieces; true means all of it was delivered. Only
// the output is split: the compressed data of a file archive is still read whole. The piece size
// must be above zero, since the loop for stored entries advances by it.
Result<bool> read_entry_pieces(ZipArchive& archive, std::string_view name, size_t piece_size,
                               const PieceSink& take) {
  const Result<LocatedEntry> located = locate_entry(archive, name);
  if (!located.value) return {std::nullopt, located.error};
  const auto& [entry, data_start] = *located.value;
  // Owns the bytes read from a file, while data merely points at them, so it has to live until the
  // last piece has been handed over. For an archive in memory it stays empty and data points into
  // the archive itself.
  std::string read;
  std::string_view data;
  if (archive.fd < 0) {
    if (!in_bounds(archive, data_start, entry.compressed_size)) return {std::nullopt, broken()};
    data = archive.memory.substr(static_cast<size_t>(data_start),
                                 static_cast<size_t>(entry.compressed_size));
  } else {
    Result<std::string> bytes = read_at(archive, data_start, entry.compressed_size);
    if (bytes.error) return {std::nullopt, bytes.error};
    read = std::move(*bytes.value);
    data = read;
  }
  if (entry.method == 8) {
    if (auto error = inflate_pieces(data, piece_buffer(entry.uncompressed_size, piece_size), take))
      return {std::nullopt, *error};
    return {true, std::nullopt};
  }
  if (entry.method != 0) return {std::nullopt, unknown_method()};
  // substr cuts the last piece to what is left: 10 bytes in pieces of 4 go out as 4, 4 and 2.
  for (size_t at = 0; at < data.size(); at += piece_size)
    take(data.substr(at, piece_size));
  return {true, std::nullopt};
}

BookFolder::BookFolder(std::filesystem::path folder, std::vector<std::string> file_names)
    : path(std::move(folder)), names(std::move(file_names)) {
  // Goes over the member, because the parameter was already moved from in the initializer list.
  for (const std::string& name : names)
    index_lower(lower, name);
}

Result<std::string> BookFolder::read_part(std::string_view name) {
  return read_folder_part(*this, name);
}

Result<std::string> read_folder_part(const BookFolder& folder, std::string_view name) {
  std::string found(name);
  // Only names on the folder's list can be read, exactly or by lower case. Any other name returns
  // neither value nor error, even if such a file exists on disk.
  if (std::find(folder.names.begin(), folder.names.end(), found) == folder.names.end()) {
    const auto folded = folder.lower.find(text::to_lower(name));
    if (folded == folder.lower.end()) return {};
    found = folded->second;
  }
  // A link may point anywhere: only a regular file whose real place lies inside the book's own
  // folder is read, so no other file of the user ends up in the book.
  std::error_code error;
  // Both paths are resolved through their links before they are compared; if the folder itself
  // were reached through a link, comparing unresolved paths would refuse its own files.
  const std::filesystem::path root = std::filesystem::canonical(folder.path, error);
  if (error) return {std::nullopt, error};
  const std::filesystem::path target = std::filesystem::canonical(folder.path / found, error);
  if (error) return {std::nullopt, error};
  // Compares whole path components, so /books/ab/x does not count as inside /books/a, which a
  // plain text prefix would allow. Running out of target components means the name led to the
  // folder itself or to a place above it.
  const auto [root_end, target_at] =
      std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (root_end != root.end() || target_at == target.end())
    return {std::nullopt, std::make_error_code(std::errc::permission_denied)};
  // O_NOFOLLOW makes the open fail if the last component has become a link since it was resolved.
  // O_NONBLOCK keeps a named pipe from blocking the open, and O_NOCTTY keeps a terminal from
  // becoming the controlling one; both matter because the file type is only checked afterwards.
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {std::nullopt, last_system_error()};
  struct stat status {};
  Result<std::string> result;
  // Asks about the open descriptor, not the path, so the type and size belong to the very file
  // that is read below.
  if (::fstat(fd, &status) != 0) {
    result.error = last_system_error();
  } else if (!S_ISREG(status.st_mode)) {
    result.error = std::make_error_code(std::errc::permission_denied);
  } else if (static_cast<uint64_t>(status.st_size) > kPartCap) {
    result.error = part_too_big();
  } else {
    // The file may grow while it is read: one byte beyond the cap tells.
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result.error = last_system_error();
        break;
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
      if (bytes.size() > kPartCap) {
        result.error = part_too_big();
        break;
      }
    }
    if (!result.error) result.value = std::move(bytes);
  }
  ::close(fd);
  return result;
}

Result<std::string> read_part_text(PartSource& source, std::string_view name) {
  Result<std::string> bytes = source.read_part(name);
  // Only a value is decoded; an error or an absent part passes through unchanged.
  if (bytes.value) bytes.value = decode_xml_bytes(std::move(*bytes.value));
  return bytes;
}

namespace {

// The Encoding Standard's labels, each row an encoding (as the platform's converter names it,
// or a name handled here) followed by its labels.
struct EncodingLabels {
  std::string_view converter;
  std::string_view labels;
};
// Labels must be lower case and separated by single spaces, because encoding_for_label compares
// them exactly and splits on each space. The converter name has to be one that decode_xml_bytes or
// decode_legacy handles itself or that ICU can open.
constexpr EncodingLabels kEncodings[] = {
    {"utf-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"ibm866", "866 cp866 csibm866 ibm866"},
    {"iso-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"iso-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual csiso88598i iso-8859-8-i logical"},
    {"iso-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"iso-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"iso-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", "iso-8859-16"},
    {"koi8-r", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"koi8-u", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    // The standard decodes GBK with the gb18030 decoder.
    {"gb18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk gb18030"},
    {"big5-hkscs", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"euc-jp", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"iso-2022-jp", "csiso2022jp iso-2022-jp"},
    {"windows-31j", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {"utf-8", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"utf-16be", "unicodefffe utf-16be"},
    {"utf-16le", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Gives the converter name for a label, ignoring ASCII space around it: latin1 gives windows-1252
// and gbk gives gb18030. An unknown label gives utf-8. The result points at static text, so it
// outlives the argument.
std::string_view encoding_for_label(std::string_view label) {
  const auto ascii_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  while (!label.empty() && ascii_space(label.front()))
    label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back()))
    label.remove_suffix(1);
  for (const EncodingLabels& row : kEncodings) {
    std::string_view rest = row.labels;
    while (!rest.empty()) {
      const size_t space = rest.find(' ');
      if (rest.substr(0, space) == label) return row.converter;
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return "utf-8";
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // A two-byte unit becomes at most three bytes of UTF-8, hence the factor of 3/2.
  out.reserve(bytes.size() * 3 / 2);
  const auto unit = [&](size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  size_t at = 0;
  while (at + 1 < bytes.size()) {
    const char32_t first = unit(at);
    at += 2;
    // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    // If the second unit is not a low surrogate it is not consumed, so it gets decoded on its own
    // in the next round and only the first becomes U+FFFD.
    if (first >= 0xD800 && first <= 0xDBFF && at + 1 < bytes.size()) {
      const char32_t second = unit(at);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        at += 2;
        text::append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        continue;
      }
    }
    text::append_utf8(out, first >= 0xD800 && first <= 0xDFFF ? text::kReplacement : first);
  }
  // An odd byte count leaves half a unit at the end, which is shown as one U+FFFD.
  if (at < bytes.size()) text::append_utf8(out, text::kReplacement);
  return out;
}

// Unassigned and malformed bytes both become U+FFFD (the converters' own default writes U+001A
// for some unassigned single bytes).
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* error) {
  // Higher reasons are notices such as reset or close, with no bytes to replace. For the others
  // the error is cleared before writing; left set, it would stop the conversion at that sequence.
  if (reason > UCNV_IRREGULAR) return;
  const UChar replacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

std::string decode_legacy(std::string_view bytes, std::string_view encoding) {
  // ASCII stays as it is and the upper half moves to a private range: 0x80 becomes U+F780 and 0xFF
  // becomes U+F7FF.
  if (encoding == "x-user-defined") {
    std::string out;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      text::append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(std::string(encoding).c_str(), &status);
  // If ICU has no converter of this name, the bytes are treated as UTF-8 with the invalid
  // sequences replaced.
  if (U_FAILURE(status)) return text::sanitize_utf8(bytes);
  ucnv_setToUCallBack(converter, substitute_replacement, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
  ucnv_close(converter);
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

const RE2& encoding_pattern() {
  static const auto pattern = xlsx::build_regex(
      "[eE][nN][cC][oO][dD][iI][nN][gG][\\t\\n\\x0B\\x0C\\r \\x{A0}]*=[\\t\\n\\x0B\\x0C\\r "
      "\\x{A0}]*[\"']([A-Za-z0-9_.\\-]+)[\"']");
  return *pattern;
}

// Looks for encoding="..." in the first kEncodingHead bytes. Each byte is widened to its own code
// point first, so the regex engine gets valid UTF-8 whatever the real encoding is, and a 0xA0 byte
// matches the U+00A0 in the pattern. The label is lower-cased to suit the table.
std::string declared_label(std::string_view bytes) {
  std::string head;
  for (char c : bytes.substr(0, kEncodingHead))
    text::append_utf8(head, static_cast<unsigned char>(c));
  std::string label;
  if (!RE2::PartialMatch(head, encoding_pattern(), &label)) return "utf-8";
  return text::to_lower(label);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The length of the leading run of ASCII bytes, taken eight at a time: most of a large part is
// markup, and the rest only needs the full check.
size_t ascii_run(std::string_view bytes) {
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    // memcpy reads the word without needing alignment. The mask tests the top bit of all eight
    // bytes at once; when one is set, the byte loop below finds which. With 20 ASCII bytes before
    // the first other one, the words at 0 and 8 pass and the byte loop goes from 16 to 20.
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80)
    ++at;
  return at;
}

// Valid UTF-8 is handed back as it is; otherwise each invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string bytes) {
  const std::string_view view(bytes);
  // The ASCII run ends on a character boundary, so checking the rest alone gives the same answer
  // as checking everything.
  if (text::is_valid_utf8(view.substr(ascii_run(view)))) return bytes;
  return text::sanitize_utf8(bytes);
}

}  // namespace

// A UTF-16 byte order mark overrides any declared label, as the declaration could not be matched
// as plain bytes in such text anyway.
std::string_view xml_encoding(std::string_view bytes) {
  if (starts_with(bytes, "\xFF\xFE")) return "utf-16le";
  if (starts_with(bytes, "\xFE\xFF")) return "utf-16be";
  return encoding_for_label(declared_label(bytes));
}

std::string decode_xml_bytes(std::string bytes) {
  // This view refers to static text, not to the bytes, so it stays valid when they are moved or
  // shortened below.
  const std::string_view encoding = xml_encoding(bytes);
  std::string out;
  if (encoding == "utf-8") {
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
    out = valid_utf8(std::move(bytes));
  } else if (encoding == "utf-16le" || encoding == "utf-16be") {
    std::string_view units(bytes);
    // The mark is dropped only when it fits the chosen byte order.
    if (starts_with(units, encoding == "utf-16le" ? "\xFF\xFE" : "\xFE\xFF"))
      units.remove_prefix(2);
    out = decode_utf16(units, encoding == "utf-16be");
  } else {
    out = decode_legacy(bytes, encoding);
  }
  // A mark can also come out of the conversion as U+FEFF, so the decoded text is checked too.
  if (starts_with(out, "\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

// Writes a name as a pattern that ignores ASCII case: dc:title becomes
// [dD][cC]:[tT][iI][tT][lL][eE]. Other ASCII signs are escaped, so a dot matches only a dot. Bytes
// from 0x80 up are copied bare, since a backslash between them would split a UTF-8 character.
std::string ci_pattern(std::string_view name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const char lower = static_cast<char>(c | 0x20);
      out += '[';
      out += lower;
      out += static_cast<char>(lower - 0x20);
      out += ']';
    } else if ((c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' ||
               static_cast<unsigned char>(c) >= 0x80) {
      out += c;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

// Compiles each pattern once and shares it between threads; the lock is held while compiling, so
// two threads never build the same one. Entries are not dropped, so the cache grows with the
// number of different names. A kind other than "attr:" or "tags:" gets the element pattern.
std::shared_ptr<const RE2> pattern_cache(std::string_view kind, std::string_view name) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::shared_ptr<const RE2>> cache;
  std::string key = std::string(kind) + std::string(name);
  std::lock_guard guard(lock);
  auto& slot = cache[key];
  if (slot) return slot;
  const std::string ws(kWs);
  const std::string n = ci_pattern(name);
  std::string pattern;
  // Callers read the groups by number, so kPrefix must not capture and kAttrs must capture exactly
  // once. Then "attr:" yields the double-quoted and single-quoted values, "tags:" the attributes,
  // and the element pattern the attributes and the content. That content ends at the first closing
  // tag of the name, even if elements of the same name are nested.
  if (kind == "attr:") {
    pattern = "(?:^|[" + ws + "])" + std::string(kPrefix) + n + "[" + ws + "]*=[" + ws +
              "]*(?:\"([^\"]*)\"|'([^']*)')";
  } else if (kind == "tags:") {
    pattern = "<" + std::string(kPrefix) + n + "\\b" + std::string(kAttrs) + ">";
  } else {
    pattern = "<" + std::string(kPrefix) + n + "\\b" + std::string(kAttrs) + ">((?s:.)*?)</" +
              std::string(kPrefix) + n + "[" + ws + "]*>";
  }
  slot = xlsx::build_regex(pattern);
  return slot;
}

std::string attr_value(std::string_view text, std::string_view name) {
  const auto pattern = pattern_cache("attr:", name);
  re2::StringPiece double_quoted, single_quoted;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *pattern, &double_quoted,
                         &single_quoted))
    return {};
  // RE2 leaves a group that took no part in the match with a null pointer, while an empty value
  // such as id="" has a pointer and length 0. Testing data() rather than emptiness therefore picks
  // the right group. An absent attribute and an empty one both return an empty string.
  const re2::StringPiece value = double_quoted.data() ? double_quoted : single_quoted;
  return std::string(text::trim(decode_entities(std::string_view(value.data(), value.size()))));
}

// Returns the attribute text of each opening tag of that name, ready for attr_value. The views
// point into the given text, which must outlive them.
std::vector<std::string_view> find_tags(std::string_view text, std::string_view name) {
  std::vector<std::string_view> found;
  for_each_match(*pattern_cache("tags:", name), text, [&](const auto& groups) {
    found.emplace_back(groups[1].data(), groups[1].size());
  });
  return found;
}

// Takes the first element of that name; an absent element and one without text both give an empty
// string.
std::string element_text(std::string_view text, std::string_view name) {
  const auto pattern = pattern_cache("element:", name);
  re2::StringPiece attrs, content;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *pattern, &attrs, &content))
    return {};
  return inner_text(std::string_view(content.data(), content.size()));
}

std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (;;) {
    const size_t open = text.find("<!--", at);
    // When no opening is found, close becomes npos as well, so the one test below covers both
    // cases. The search starts after the four opening characters, so their own dashes cannot serve
    // as the end. A comment that is never closed stays in the text.
    const size_t close = open == std::string_view::npos ? open : text.find("-->", open + 4);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    at = close + 3;
  }
  out.append(text.substr(at));
  return out;
}

std::string inner_text(std::string_view text) {
  std::string bare;
  bare.reserve(text.size());
  size_t at = 0;
  for (;;) {
    const size_t open = text.find('<', at);
    const size_t close = open == std::string_view::npos ? open : text.find('>', open);
    if (close == std::string_view::npos) break;
    bare.append(text.substr(at, open - at));
    at = close + 1;
  }
  bare.append(text.substr(at));
  // Tags are removed before entities are decoded; the other way round, an escaped &lt;b&gt; would
  // turn into a tag and vanish. For example, <i>A</i> &amp; B gives A & B.
  return std::string(text::trim(collapse_whitespace(decode_entities(bare))));
}

namespace {

struct NamedEntity {
  std::string_view name;
  char32_t code;
};
constexpr NamedEntity kNamedEntities[] = {
    {"amp", 0x26},      {"lt", 0x3C},      {"gt", 0x3E},       {"quot", 0x22},
    {"apos", 0x27},     {"OElig", 0x152},  {"oelig", 0x153},   {"Scaron", 0x160},
    {"scaron", 0x161},  {"Yuml", 0x178},   {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},  {"zwj", 0x200D},    {"ndash", 0x2013},
    {"mdash", 0x2014},  {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E},  {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026}, {"permil", 0x2030},
    {"prime", 0x2032},  {"Prime", 0x2033}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},   {"trade", 0x2122}, {"larr", 0x2190},   {"rarr", 0x2192},
};

// HTML 4's Latin-1 names, U+00A0 onwards.
constexpr std::array<std::string_view, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Names are matched with their case, as dagger and Dagger are different characters.
std::optional<char32_t> named_entity(std::string_view name) {
  for (const NamedEntity& entity : kNamedEntities)
    if (entity.name == name) return entity.code;
  // The position in the table is the value: copy is at index 9 and gives 0xA0 + 9 = 0xA9. The
  // order of the names must therefore not change.
  for (size_t i = 0; i < kLatin1Names.size(); ++i)
    if (kLatin1Names[i] == name) return static_cast<char32_t>(0xA0 + i);
  return std::nullopt;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the reference body `&` + body + `;` at `at` (the text after "&"), as the
// pattern &(#x[0-9a-f]+|#[0-9]+|[a-z][a-z0-9]*); matches it ignoring case; 0 for none.
size_t reference_length(std::string_view text, size_t at) {
  size_t end = at;
  if (end < text.size() && text[end] == '#') {
    ++end;
    const bool hex = end < text.size() && (text[end] == 'x' || text[end] == 'X');
    if (hex) ++end;
    const size_t digits = end;
    while (end < text.size() && (hex ? hex_value(text[end]) >= 0 : is_digit(text[end])))
      ++end;
    // At least one digit is needed, so &#; and &#x; are not references.
    if (end == digits) return 0;
  } else {
    if (end >= text.size() || !is_ascii_letter(text[end])) return 0;
    while (end < text.size() && (is_ascii_letter(text[end]) || is_digit(text[end])))
      ++end;
  }
  // The closing semicolon is required but not counted: #x41; gives 4 and amp; gives 3.
  return end < text.size() && text[end] == ';' ? end - at : 0;
}

// Expects a body accepted by reference_length, so it is not empty and its digits are valid. No
// value means that the reference cannot be decoded, and decode_entities then leaves it as written.
std::optional<char32_t> reference_value(std::string_view body) {
  if (body[0] != '#') return named_entity(body);
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  uint32_t value = 0;
  for (char c : body.substr(hex ? 2 : 1)) {
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(hex ? hex_value(c) : c - '0');
    // Checked after every digit, so value is at most 0x10FFFF before the next multiplication and a
    // long run of digits cannot overflow 32 bits.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  // Surrogates are not characters and have no valid UTF-8 form, so they become U+FFFD.
  if (value >= 0xD800 && value <= 0xDFFF) return text::kReplacement;
  return value;
}

}  // namespace

// Scanned by hand rather than with the reference pattern: the same matches, found in one pass.
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (;;) {
    const size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    const size_t length = reference_length(text, amp + 1);
    if (length == 0) {
      // This & starts no reference, so it is copied and the search goes on right behind it.
      out.append(text.substr(at, amp + 1 - at));
      at = amp + 1;
      continue;
    }
    out.append(text.substr(at, amp - at));
    if (const auto code = reference_value(text.substr(amp + 1, length))) {
      text::append_utf8(out, *code);
    } else {
      out.append(text.substr(amp, length + 2));
    }
    // Moves past the &, the body and the semicolon. Decoded output is not scanned again, so
    // &amp;lt; gives &lt; and not a bare less-than sign.
    at = amp + length + 2;
  }
  out.append(text.substr(at));
  return out;
}

// A run of whitespace becomes one space, also at the start and end, so callers that want none
// there trim the result. space_length counts bytes, which lets a whitespace character of several
// bytes be skipped as a whole.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  bool in_space = false;
  while (at < text.size()) {
    const size_t space = text::space_length(text, at);
    if (space > 0) {
      if (!in_space) out += ' ';
      in_space = true;
      at += space;
    } else {
      out += text[at++];
      in_space = false;
    }
  }
  return out;
}

std::string remove_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = text::space_length(text, at);
    if (space == 0) out += text[at];
    at += std::max<size_t>(space, 1);
  }
  return out;
}

// Reads one escape such as %41, which gives 0x41. Both digits must lie inside the text, otherwise
// there is no value.
std::optional<unsigned char> percent_byte(std::string_view text, size_t at) {
  if (at + 2 >= text.size() || text[at] != '%') return std::nullopt;
  const int high = hex_value(text[at + 1]);
  const int low = hex_value(text[at + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high << 4 | low);
}

namespace {

// The path part with its escapes decoded, or nothing when an escape is not part of valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      out += text[at++];
      continue;
    }
    const auto lead = percent_byte(text, at);
    if (!lead) return std::nullopt;
    at += 3;
    size_t need = 0;
    // The lead byte tells how many escaped bytes must follow: %E4%B8%AD has lead 0xE4, so two more
    // are needed. They must be escapes as well; a raw byte in their place fails the whole
    // decoding.
    if (*lead >= 0x80) {
      if ((*lead & 0xE0) == 0xC0) {
        need = 1;
      } else if ((*lead & 0xF0) == 0xE0) {
        need = 2;
      } else if ((*lead & 0xF8) == 0xF0) {
        need = 3;
      } else {
        return std::nullopt;
      }
    }
    std::string sequence(1, static_cast<char>(*lead));
    for (size_t i = 0; i < need; ++i) {
      const auto next = percent_byte(text, at);
      if (!next || (*next & 0xC0) != 0x80) return std::nullopt;
      sequence += static_cast<char>(*next);
      at += 3;
    }
    // The bit patterns alone let overlong forms and surrogates through, so the finished sequence
    // is checked once more.
    if (!text::is_valid_utf8(sequence)) return std::nullopt;
    out += sequence;
  }
  return out;
}

}  // namespace

PathRef resolve_path(std::string_view reference, std::string_view base_folder) {
  // The fragment is split off before decoding, so an escaped %23 stays part of the file name. With
  // the base OEBPS/nav, ../Text/ch%201.xhtml#p2 gives the path OEBPS/Text/ch 1.xhtml and the
  // fragment p2. A reference that is only a fragment gives the base folder itself as its path.
  const size_t hash = reference.find('#');
  const std::string_view path_part = reference.substr(0, hash);
  PathRef result;
  if (hash != std::string_view::npos) {
    const std::string_view rest = reference.substr(hash + 1);
    result.fragment = std::string(rest.substr(0, rest.find('#')));
  }
  // One bad escape means the path is used exactly as written, so a file name with a bare percent
  // sign can still be found.
  const std::string decoded = percent_decode(path_part).value_or(std::string(path_part));
  std::string joined = join_path(base_folder == "." ? std::string_view() : base_folder, decoded);
  size_t strip = 0;
  // Steps that climb above the top of the book are dropped: ../../a.xhtml becomes a.xhtml.
  while (joined.compare(strip, 3, "../") == 0)
    strip += 3;
  result.path = joined.substr(strip);
  return result;
}

std::string join_path(std::string_view base, std::string_view path) {
  std::string joined(base);
  // A slash is added only between two non-empty halves. A path that begins with a slash still ends
  // up under a non-empty base, as a and /b make a//b, which normalizes to a/b.
  if (!base.empty() && !path.empty()) joined += '/';
  joined += path;
  return joined.empty() ? "." : normalize_path(joined);
}

// Resolves the dots in the text alone, without looking at the disk: a/./b/../c gives a/c. A
// leading .. is kept in a relative path and dropped in an absolute one, so /../a gives /a. A
// trailing slash is kept.
std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  const bool trailing = !path.empty() && path.back() == '/';
  std::vector<std::string_view> kept;
  size_t at = 0;
  while (at <= path.size()) {
    // The end of the text counts as a slash, so the last segment is handled like the others; at
    // then moves one past the size and ends the loop.
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, slash - at);
    at = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Nothing was left over: a/.. gives a single dot, a/../ gives ./ and /.. gives a slash.
  if (out.empty()) return absolute ? "/" : trailing ? "./" : ".";
  if (trailing) out += '/';
  if (absolute) out.insert(0, 1, '/');
  return out;
}

std::string part_folder(std::string_view path) {
  size_t slash = std::string_view::npos;
  // Finds the last slash that has a name after it, so trailing slashes do not count: a/b/ gives a,
  // and OEBPS/ch.xhtml gives OEBPS. A bare name gives a dot, which resolve_path treats as an empty
  // base.
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (path[i] == '/' && path[i + 1] != '/') slash = i;
  if (slash == std::string_view::npos) return !path.empty() && path.front() == '/' ? "/" : ".";
  const std::string_view before = path.substr(0, slash);
  // Only slashes stand before the name, so they are the folder: /a gives a single slash instead of
  // an empty string.
  if (before.find_first_not_of('/') == std::string_view::npos)
    return std::string(path.substr(0, slash + 1));
  return std::string(before);
}

}  // namespace zv_core::formats
