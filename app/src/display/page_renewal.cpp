#include "display/page_renewal.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/log.hpp"
#include "core/state.hpp"
#include "display/card_window.hpp"
#include "display/overlay_windows.hpp"
#include "speech/requests.hpp"
#include "speech/window.hpp"

namespace zorvane::overlay {

namespace {

const timers::TimerKind kRenewalKey = timers::TimerKind::plain(timers::Kind::PageRenewal);

std::chrono::milliseconds since(zv_core::store::Instant now, zv_core::store::Instant then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then);
}

// A record with no readings yet: the limit and the count of renewals carry over.
void start_record(PageRenewal& renewal, std::optional<int> pid, zv_core::store::Instant now,
                  uint64_t renewals) {
  PageRenewal fresh;
  fresh.pid = pid;
  fresh.first_seen = now;
  fresh.growth_limit = renewal.growth_limit;
  fresh.renewals = renewals;
  renewal = std::move(fresh);
}

std::string mib(uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// Nothing on screen would be cut short: no card in flight or held, no book in the band, no
// speech under way.
bool pages_quiet(const core::CoreState& state) {
  if (state.reader.state != zv_core::reader::ReaderState::off) return false;
  if (state.overlay.hover_card) return false;
  if (speech::speech_in_progress(state)) return false;
  return std::all_of(state.overlay.windows.begin(), state.overlay.windows.end(),
                     [](const OverlayWindow& window) { return window.flying.empty(); });
}

// Every window of the shared process is closed before any is built again, so the new overlay
// pages start a process of their own and the old one ends with its last page.
void renew_pages(core::CoreState& state) {
  PageRenewal& renewal = state.overlay.renewal;
  zv_core::log::line("[overlay] 弹幕页面进程长到了 " + mib(renewal.recent.back()) + "（安顿时 " +
                     mib(renewal.settled.value_or(0)) + "），换一个新进程");
  start_record(renewal, std::nullopt, state.clock->now(), renewal.renewals + 1);
  close_card_window(state);
  if (speech::speech_window_exists(state)) speech::close_speech_window(state);
  std::vector<uint32_t> displays;
  for (const OverlayWindow& window : state.overlay.windows)
    displays.push_back(window.display_number);
  for (const uint32_t display : displays)
    close_overlay_window(state, display);
  sync_overlay_windows(state);
}

void wait_for_quiet(core::CoreState& state) {
  PageRenewal& renewal = state.overlay.renewal;
  const zv_core::store::Instant now = state.clock->now();
  if (pages_quiet(state)) {
    renew_pages(state);
  } else if (since(now, *renewal.draining_since).count() >= static_cast<int64_t>(kDrainLimitMs)) {
    zv_core::log::line("[overlay] 弹幕一直没停下来，这次不换页面进程");
    renewal.draining_since.reset();
  } else {
    timers::arm_timer(state.timers, kRenewalKey, kQuietCheckMs);
    return;
  }
  timers::arm_timer(state.timers, kRenewalKey, kPageReadEveryMs);
}

}  // namespace

bool note_page_memory(PageRenewal& renewal, zv_core::store::Instant now,
                      const engine::PageProcessMemory& reading) {
  if (renewal.pid != reading.pid) start_record(renewal, reading.pid, now, renewal.renewals);
  if (since(now, renewal.first_seen).count() < static_cast<int64_t>(kPageWarmUpMs)) return false;
  renewal.recent.push_back(reading.private_bytes);
  if (renewal.recent.size() > kPageFloorReadings) renewal.recent.pop_front();
  if (renewal.recent.size() < kPageFloorReadings) return false;
  const uint64_t floor = *std::min_element(renewal.recent.begin(), renewal.recent.end());
  renewal.settled = std::min(floor, renewal.settled.value_or(floor));
  return floor - *renewal.settled > renewal.growth_limit;
}

void arm_page_renewal(core::CoreState& state) {
  if (!timers::is_armed(state.timers, kRenewalKey))
    timers::arm_timer(state.timers, kRenewalKey, kPageReadEveryMs);
}

void page_renewal_tick(core::CoreState& state) {
  PageRenewal& renewal = state.overlay.renewal;
  if (state.quitting) return;
  if (renewal.draining_since) {
    wait_for_quiet(state);
    return;
  }
  // Without an overlay window there is nothing to read; the next one arms the reading again.
  if (state.overlay.windows.empty() || !state.desktop.shared_page_memory) return;
  timers::arm_timer(state.timers, kRenewalKey, kPageReadEveryMs);
  const std::optional<engine::PageProcessMemory> reading = state.desktop.shared_page_memory();
  if (!reading || !note_page_memory(renewal, state.clock->now(), *reading)) return;
  // A book in the band holds the pages for as long as it is read: the next reading after it
  // starts the wait.
  if (state.reader.state != zv_core::reader::ReaderState::off) return;
  renewal.draining_since = state.clock->now();
  wait_for_quiet(state);
}

bool page_renewal_holds_cards(const core::CoreState& state) {
  return state.overlay.renewal.draining_since.has_value();
}

}  // namespace zorvane::overlay
