#pragma once
// The record of the memory readings of the web process that the overlay, the card and the
// speech window share: when it has outgrown its settled size. The overlay windows take the
// readings and renew the process.

#include <cstdint>
#include <optional>

#include "desktop/ports.hpp"
#include "zv_core/base/store.hpp"

namespace zorvane::overlay {

struct PageRenewal;

inline constexpr uint64_t kPageReadEveryMs = 60'000;
// A new process fills its caches for its first minutes: its size counts only after that.
inline constexpr uint64_t kPageWarmUpMs = 10 * 60'000;
// A process swings by tens of MiB until its garbage is collected: the least of this many
// readings is what it holds.
inline constexpr size_t kPageFloorReadings = 5;

// Takes one reading; true when the process has outgrown its settled size by the limit. A
// reading of another process starts its record afresh.
bool note_page_memory(PageRenewal& renewal, zv_core::store::Instant now,
                      const desktop::PageProcessMemory& reading);
// The same record with no readings yet; the limit carries over.
void start_page_record(PageRenewal& renewal, std::optional<int> pid, zv_core::store::Instant now,
                       uint64_t renewals);

}  // namespace zorvane::overlay
