#pragma once
// The web process that the overlay, the card and the speech window share grows all day while
// cards fly: WebKit keeps memory from animations started again over changed text that no page
// reload gives back. So the process is read once a minute, and once it has grown past its
// settled size by the limit, no new card starts, the cards in flight are left to land, and at
// the first quiet moment those windows are built again in a new process.

#include <cstdint>

#include "base/store.hpp"
#include "display/ports.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::overlay {

struct PageRenewal;

inline constexpr uint64_t kPageReadEveryMs = 60'000;
// A new process fills its caches for its first minutes: its size counts only after that.
inline constexpr uint64_t kPageWarmUpMs = 10 * 60'000;
// A process swings by tens of MiB until its garbage is collected: the least of this many
// readings is what it holds.
inline constexpr size_t kPageFloorReadings = 5;
inline constexpr uint64_t kQuietCheckMs = 250;
// Cards in flight land within this; a page still busy after it keeps its process for now.
inline constexpr uint64_t kDrainLimitMs = 60'000;

// Takes one reading; true when the process has outgrown its settled size by the limit. A
// reading of another process starts its record afresh.
bool note_page_memory(PageRenewal& renewal, zv_core::store::Instant now,
                      const engine::PageProcessMemory& reading);
// Reads once a minute while an overlay window exists; a new overlay window calls it.
void arm_page_renewal(core::CoreState& state);
void page_renewal_tick(core::CoreState& state);
// True while the pages are being let quiet for a renewal: no card is launched.
bool page_renewal_holds_cards(const core::CoreState& state);

}  // namespace zorvane::overlay
