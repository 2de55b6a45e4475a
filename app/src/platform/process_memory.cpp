/*
 * Reads a process's whole smaps_rollup text, walks it line by line adding up the KiB of two keys,
 * and returns bytes, or nothing without a dirty figure.
 */
#include "platform/process_memory.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace zorvane::mac {

namespace {

// "Key:   1234 kB": the number of KiB after the key, when the line holds that key.
std::optional<uint64_t> kib_after(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  // from_chars skips no leading blanks, so the padding is passed first.
  const size_t digits = line.find_first_not_of(' ');
  if (digits == std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(line.data() + digits, line.data() + line.size(), value);
  if (error != std::errc() || std::string_view(end, line.data() + line.size()) != " kB")
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint64_t> parse_private_memory(std::string_view smaps_rollup) {
  uint64_t kib = 0;
  bool dirty_seen = false;
  while (!smaps_rollup.empty()) {
    const size_t end = smaps_rollup.find('\n');
    const std::string_view line = smaps_rollup.substr(0, end);
    // A last line without a newline must consume everything: npos + 1 wraps to 0, and the loop
    // would never end.
    smaps_rollup.remove_prefix(end == std::string_view::npos ? smaps_rollup.size() : end + 1);
    if (const auto dirty = kib_after(line, "Private_Dirty:")) {
      kib += *dirty;
      dirty_seen = true;
    } else if (const auto swapped = kib_after(line, "Swap:")) {
      kib += *swapped;
    }
  }
  // A dirty figure of 0 still counts as seen; 100 kB dirty and 20 kB swapped give 122880 bytes.
  if (!dirty_seen) return std::nullopt;
  return kib * 1024;
}

std::optional<uint64_t> private_memory_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // A read that yielded no text returns nothing here, not zero.
  return parse_private_memory(text.str());
}

}  // namespace zorvane::mac
