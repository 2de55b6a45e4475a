#pragma once
// Fixed patterns over the markup of outside files, which may be large or hostile: compiled with
// RE2 (linear time), and walked match by match.

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace zv_core::formats {

// Compiles a fixed pattern; the callers keep the result for the life of the program.
std::unique_ptr<const RE2> build_regex(std::string_view pattern);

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
