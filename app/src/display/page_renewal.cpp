/*
 * Judges from a series of memory readings whether a web process has outgrown its settled size. The
 * settled size is the lowest floor seen since warm-up, and a change of process id starts the
 * record again.
 */
#include "display/page_renewal.hpp"

#include <algorithm>
#include <chrono>

#include "core/overlay_state.hpp"

namespace zorvane::overlay {

void start_page_record(PageRenewal& renewal, std::optional<int> pid, zv_core::store::Instant now,
                       uint64_t renewals) {
  PageRenewal fresh;
  fresh.pid = pid;
  fresh.first_seen = now;
  fresh.growth_limit = renewal.growth_limit;
  fresh.renewals = renewals;
  renewal = std::move(fresh);
}

bool note_page_memory(PageRenewal& renewal, zv_core::store::Instant now,
                      const desktop::PageProcessMemory& reading) {
  if (renewal.pid != reading.pid) start_page_record(renewal, reading.pid, now, renewal.renewals);
  const auto warm = std::chrono::duration_cast<std::chrono::milliseconds>(now - renewal.first_seen);
  if (warm.count() < static_cast<int64_t>(kPageWarmUpMs)) return false;
  renewal.recent.push_back(reading.private_bytes);
  if (renewal.recent.size() > kPageFloorReadings) renewal.recent.pop_front();
  if (renewal.recent.size() < kPageFloorReadings) return false;
  const uint64_t floor = *std::min_element(renewal.recent.begin(), renewal.recent.end());
  renewal.settled = std::min(floor, renewal.settled.value_or(floor));
  // The settled size is never above the current floor, so the unsigned subtraction cannot wrap. A
  // floor of 420 over a settled 300 is a growth of 120.
  return floor - *renewal.settled > renewal.growth_limit;
}

}  // namespace zorvane::overlay
