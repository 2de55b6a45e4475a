#pragma once
// ZIP packages written byte by byte for tests and benchmarks: each entry stored as given (raw
// deflate or plain), with a central directory and an end record, and nothing else.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv_test {

inline void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}
inline void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

inline std::string deflate_raw(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct ZipItem {
  std::string name;
  std::string data;  // as stored
  uint16_t method = 0;
  uint32_t size = 0;  // recorded uncompressed size
};

// A ZIP package of the entries as given, with the central directory and end record.
inline std::string zip_of(const std::vector<ZipItem>& entries) {
  std::string out;
  std::string directory;
  for (const ZipItem& entry : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    out.append(22, '\0');
    put16(out, static_cast<uint32_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += entry.data;
    put32(directory, 0x02014b50);
    directory.append(4, '\0');
    put16(directory, 0);
    put16(directory, entry.method);
    directory.append(8, '\0');
    put32(directory, static_cast<uint32_t>(entry.data.size()));
    put32(directory, entry.size);
    put16(directory, static_cast<uint32_t>(entry.name.size()));
    directory.append(12, '\0');
    put32(directory, offset);
    directory += entry.name;
  }
  const uint32_t dir_offset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

}  // namespace zv_test
