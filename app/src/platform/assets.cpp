/*
 * Looks files up by path in a packed index and returns their bytes as an owned string, unpacked
 * with Brotli when the pack is compressed. The content type is worked out from the path's
 * extension alone, so it can be asked for a path that no pack holds.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace zorvane::shell {

namespace {

// Binary search: the entries must be in byte order of their paths, or files that are present would
// be missed. lower_bound gives the first path not less than the key, so the equality check has to
// follow.
const AssetEntry* find_entry(const AssetPack& pack, std::string_view path) {
  const auto before = [](const AssetEntry& entry, std::string_view key) {
    return std::string_view(entry.path) < key;
  };
  auto it = std::lower_bound(pack.entries.begin(), pack.entries.end(), path, before);
  if (it == pack.entries.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/notes" has no extension, while
  // "/a.min.js" gives "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::optional<std::string> read_asset(const AssetPack& pack, std::string_view path) {
  const AssetEntry* entry = find_entry(pack, path);
  if (!entry) return std::nullopt;
  const unsigned char* stored = pack.blob + entry->offset;
  if (!pack.compressed) return std::string(reinterpret_cast<const char*>(stored), entry->size);
  // The one-shot decoder cannot grow its buffer, so the index must state the unpacked size
  // exactly: a longer result fails to decode, a shorter one fails the size check.
  std::string out(entry->original_size, '\0');
  size_t out_size = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry->size, stored, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != out.size()) return std::nullopt;
  return out;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"gif", "image/gif"},
      {"wasm", "application/wasm"},
      {"bcmap", "application/octet-stream"},
      {"pfb", "application/octet-stream"},
      {"ttf", "font/ttf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  const std::string_view ext = extension_of(path);
  // The comparison is case-sensitive, so "PNG" falls through to the generic type.
  for (const auto& [known, type] : kTypes)
    if (ext == known) return type;
  return "application/octet-stream";
}

}  // namespace zorvane::shell
