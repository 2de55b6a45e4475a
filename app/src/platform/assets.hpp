#pragma once
// The files the program carries inside itself: the pages (brotli-compressed at build) and the
// bridge scripts (plain). Both are packed by tools/pack_assets.cpp into a sorted index and
// one blob.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvane::shell {

struct AssetEntry {
  const char* path;  // begins with "/"
  uint32_t offset;
  uint32_t size;
  uint32_t original_size;
};

struct AssetPack {
  std::span<const AssetEntry> entries;  // sorted by path
  const unsigned char* blob = nullptr;
  bool compressed = true;
};

AssetPack embedded_pages();
AssetPack embedded_bridge();

// The file's bytes (decompressed), or nothing when the pack lacks it or it does not unpack.
std::optional<std::string> read_asset(const AssetPack& pack, std::string_view path);
// The Content-Type the pages need; module scripts must be text/javascript.
std::string_view mime_type(std::string_view path);

}  // namespace zorvane::shell
