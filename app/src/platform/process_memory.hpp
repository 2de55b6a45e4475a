#pragma once
// How much memory one of our processes holds for itself, as the kernel counts it in
// /proc/<pid>/smaps_rollup: its dirty private pages and those swapped out. Clean pages are left
// out: a library page counts as private only while no other process maps it, and the kernel may
// drop it at will.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorvane::mac {

// Nothing when the process is gone or its figures cannot be read.
std::optional<uint64_t> private_memory_bytes(int pid);
// The same figure from the text of a smaps_rollup file.
std::optional<uint64_t> parse_private_memory(std::string_view smaps_rollup);

}  // namespace zorvane::mac
