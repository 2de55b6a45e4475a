#pragma once
// One fuzz input cut into the several files or values a target needs.

#include <cstddef>
#include <string_view>
#include <vector>

namespace zv_fuzz {

// Pieces are separated by a line "----" (the targets' dictionaries hold the separator, so
// mutations move and add pieces); missing pieces are empty.
inline constexpr std::string_view kPieceSeparator = "\n----\n";

inline std::vector<std::string_view> split_pieces(std::string_view bytes, size_t count) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < count) {
    const size_t at = bytes.find(kPieceSeparator);
    if (at == std::string_view::npos) break;
    pieces.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + kPieceSeparator.size());
  }
  pieces.push_back(bytes);
  pieces.resize(count);
  return pieces;
}

}  // namespace zv_fuzz
