/*
 * Keeps the overlay windows in step with the displays, settings and health of the page process.
 * sync_overlay_windows is the centre: it closes, moves and builds windows, then updates the cursor
 * tracking and the band window, and the paths for crashes, destroyed windows and page renewal lead
 * back to it. Records in state.overlay.windows are separate from the shell's windows, so a label
 * may briefly exist in only one of the two. Closing erases records, which is why loops collect
 * labels or display numbers before they close anything.
 */
#include "display/overlay_windows.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "books/reading.hpp"
#include "core/state.hpp"
#include "desktop/labels.hpp"
#include "display/exposure.hpp"
#include "display/overlay_display.hpp"
#include "display/overlay_requests.hpp"
#include "display/page_renewal.hpp"
#include "display/touchbar_link.hpp"
#include "speech/requests.hpp"
#include "speech/window.hpp"
#include "zv_core/base/log.hpp"

namespace zorvane::overlay {

namespace {

using timers::Kind;
using timers::TimerKind;

// Page ends older than this no longer count against rebuilding a display's window.
constexpr std::chrono::minutes kRebuildSpan{1};

// The display's window that takes new cards: a retiring one only waits for its last to land.
OverlayWindow* find_by_number(OverlayPart& part, uint32_t display_number) {
  for (OverlayWindow& window : part.windows)
    if (window.display_number == display_number && !window.retiring) return &window;
  return nullptr;
}

// Without the has_window port no window counts as existing, so the closing and placing calls that
// depend on this are skipped.
bool has_shell_window(const core::CoreState& state, const std::string& label) {
  const auto& has_window = state.desktop.has_window;
  return has_window && has_window(label);
}

void close_shell_window(core::CoreState& state, const std::string& label) {
  if (has_shell_window(state, label)) state.desktop.close_window(label);
}

// Moves the sync timer no later than `when`, keeping an earlier deadline already armed.
void arm_sync_by(core::CoreState& state, zv_core::store::Instant when) {
  const TimerKind key = TimerKind::plain(Kind::OverlaySync);
  auto armed = state.timers.deadlines.find(key);
  if (armed != state.timers.deadlines.end() && armed->second <= when) return;
  const auto now = state.clock->now();
  // Rounded up so the timer does not fire before `when`: 1.2 ms left becomes 2 ms. A moment
  // already past becomes 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(when - now, {}));
  timers::arm_timer(state.timers, key, static_cast<uint64_t>(wait.count()));
}

// A display whose page ended too often lately waits; the sync timer comes back for it.
bool rebuild_held_back(core::CoreState& state, uint32_t display_number) {
  auto found = state.overlay.page_crashes.find(display_number);
  if (found == state.overlay.page_crashes.end()) return false;
  auto& ends = found->second;
  const auto now = state.clock->now();
  // Dropping from the front relies on time order, which holds because close_crashed_window appends
  // the current time.
  while (!ends.empty() && now - ends.front() >= kRebuildSpan)
    ends.pop_front();
  if (ends.empty()) {
    state.overlay.page_crashes.erase(found);
    return false;
  }
  if (ends.size() <= kRebuildsPerMinute) return false;
  // The oldest end leaving the span is the first moment the count can fall: with the oldest at 10
  // s, the sync is armed for 70 s at the latest.
  arm_sync_by(state, ends.front() + kRebuildSpan);
  return true;
}

void create_overlay_window(core::CoreState& state, const mac::DisplayInfo& display) {
  const std::string label = overlay_label(display.display_number, state.overlay.page_generation);
  const auto& build = state.desktop.build_overlay_window;
  const zv_core::Result<void> built =
      build ? build({label, display.visible_frame, state.settings.hideFromCapture})
            : zv_core::Result<void>(zv_core::Error{{}, "no shell"});
  // No record is kept on failure, so a later sync finds the display without a window and tries
  // again.
  if (!built) {
    zv_core::log::line("[overlay] 建不了弹幕窗口：" + built.error().message);
    return;
  }
  // The ready flag is not set here; it follows when the page reports in.
  OverlayWindow window;
  window.label = label;
  window.frame = display.visible_frame;
  window.display_number = display.display_number;
  // Adding a record may move the others in memory, so pointers into the list must not be held
  // across this call.
  state.overlay.windows.push_back(std::move(window));
  arm_page_renewal(state);
}

const timers::TimerKind kRenewalKey = timers::TimerKind::plain(timers::Kind::PageRenewal);

// The shift divides by 1048576 and drops the remainder: 200000000 bytes read as 190 MiB.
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

bool hovered_in(const core::CoreState& state, const std::string& label) {
  const auto& hover = state.overlay.hover_card;
  return hover && hover->window_label == label;
}

// The old process is still held by a window of ours.
bool handover_under_way(const core::CoreState& state) {
  const OverlayPart& part = state.overlay;
  return part.card_window_retiring || state.speech.window_retiring ||
         std::any_of(part.windows.begin(), part.windows.end(),
                     [](const OverlayWindow& window) { return window.retiring; });
}

// Takes one window down by label, which must be a copy and not the record's own string, because
// the record is erased before the label is last used.
void close_window_record(core::CoreState& state, const std::string& label) {
  auto& windows = state.overlay.windows;
  auto record = std::find_if(windows.begin(), windows.end(),
                             [&](const OverlayWindow& window) { return window.label == label; });
  if (record == windows.end()) return;
  // Read now, since the record is gone by the time it is needed.
  const bool had_items = !record->flying.empty();
  // Erased before the shell window closes, so the later report of its destruction finds no record
  // in forget_window and does nothing more.
  windows.erase(record);
  if (hovered_in(state, label)) dismiss_hover_card(state);
  close_shell_window(state, label);
  // The closed window may have been the band window, and it can no longer be chosen.
  choose_band_window(state);
  // Cards lost with the window send no landing of their own, so the engine is told at once that
  // they are gone.
  if (had_items) engine::on_item_gone(state, std::nullopt, false);
}

// Every window of the shared process is closed before any is built again, so the new pages
// start a process of their own and the old one ends with its last page.
void rebuild_pages(core::CoreState& state) {
  close_card_window(state);
  if (speech::speech_window_exists(state)) speech::close_speech_window(state);
  // Closing changes the window list, so the display numbers are gathered first. A number listed
  // twice does no harm, as the second close finds nothing.
  std::vector<uint32_t> displays;
  for (const OverlayWindow& window : state.overlay.windows)
    displays.push_back(window.display_number);
  for (const uint32_t display : displays)
    close_overlay_window(state, display);
  sync_overlay_windows(state);
}

// The pages are in use: new windows in a new process take the next cards at once, and each old
// window closes when its last card has landed; the card and the speech window follow when they
// are next unused.
void hand_pages_over(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  // A new generation gives new labels, so old and new windows can exist side by side: in the first
  // handover, display 7 goes from the suffix "7" to "7-1".
  ++part.page_generation;
  // Must come before the sync, so that the windows built there use the new process.
  // renew_pages_if_due has checked that this port is present.
  state.desktop.start_page_process();
  // Marked before the sync, which passes over retiring windows and therefore builds a replacement
  // for each wanted display.
  for (OverlayWindow& window : part.windows)
    window.retiring = true;
  // A card window in use by a hover is only marked to retire; otherwise it closes now.
  if (!part.hover_card)
    close_card_window(state);
  else if (has_shell_window(state, kCardLabel))
    part.card_window_retiring = true;
  speech::retire_speech_window(state);
  sync_overlay_windows(state);
  // Old windows with nothing in flight can close straight away instead of waiting for a landing.
  let_retired_windows_go(state);
}

// Tells whether the cursor position matters to anyone: a flying card, an open hover card or a book
// on the band. Without one of these the tracking timer rests.
bool has_hover_target(const core::CoreState& state) {
  return count_flying_items(state) > 0 || state.overlay.hover_card.has_value() ||
         (state.overlay.band_window.has_value() &&
          state.reader.state != zv_core::reader::ReaderState::off);
}

Json cursor_coordinate(double value) {
  // JSON has no form for infinity or NaN, so such a coordinate goes out as null.
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

}  // namespace

// Generation 0 has no suffix: display 3 ends in "3" at first and in "3-2" at generation 2.
std::string overlay_label(uint32_t display_number, uint64_t generation) {
  std::string label = std::string(desktop::kOverlayLabelPrefix) + std::to_string(display_number);
  if (generation > 0) label += "-" + std::to_string(generation);
  return label;
}

std::vector<mac::DisplayInfo> wanted_displays(const std::vector<mac::DisplayInfo>& displays,
                                              const std::string& displays_setting, bool wanted,
                                              bool closing) {
  std::vector<mac::DisplayInfo> out;
  // An empty result makes the sync close the windows of all displays.
  if (!wanted || closing) return out;
  // Only the exact setting "primary" narrows the list; with another value each display gets a
  // window.
  for (const mac::DisplayInfo& display : displays)
    if (displays_setting != "primary" || display.primary) out.push_back(display);
  return out;
}

std::vector<mac::DisplayInfo> current_displays(core::CoreState& state) {
  const auto& list = state.desktop.list_displays;
  std::vector<mac::DisplayInfo> displays = list ? list() : std::vector<mac::DisplayInfo>{};
  // The cache keeps the last list that was not empty; choose_band_window looks up the primary
  // display there.
  if (!displays.empty()) state.overlay.display_cache = displays;
  return displays;
}

// Safe to call again at any time with an unchanged state: windows that fit are only placed anew.
// Callers set overlays_wanted, retiring or the settings first, because those decide the outcome.
void sync_overlay_windows(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  // A core run without a shell (tests of the engine) keeps whatever windows it was handed.
  if (!state.desktop.list_displays) return;
  const std::vector<mac::DisplayInfo> wanted =
      wanted_displays(current_displays(state), state.settings.displays, part.overlays_wanted,
                      part.overlays_closing);
  // Gathered first, because closing erases from the list this loop walks.
  std::vector<uint32_t> unwanted;
  for (const OverlayWindow& window : part.windows) {
    const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const mac::DisplayInfo& d) {
      return d.display_number == window.display_number;
    });
    if (!kept) unwanted.push_back(window.display_number);
  }
  for (uint32_t display_number : unwanted)
    close_overlay_window(state, display_number);
  for (const mac::DisplayInfo& display : wanted) {
    if (OverlayWindow* window = find_by_number(part, display.display_number)) {
      // The frame is kept current even without a shell window, since track_cursor tests the cursor
      // against it.
      window->frame = display.visible_frame;
      if (has_shell_window(state, window->label))
        state.desktop.place_window(window->label, window->frame);
      continue;
    }
    // While quitting, existing windows are still moved but none is built.
    if (part.overlays_closing || state.quitting) continue;
    if (rebuild_held_back(state, display.display_number)) continue;
    create_overlay_window(state, display);
  }
  // The card window serves hovers over overlay windows, so it goes with the last of them.
  if (part.windows.empty()) close_card_window(state);
  // Both follow-ups read the window list and so come after it has settled.
  update_cursor_tracking(state);
  choose_band_window(state);
}

void close_overlay_window(core::CoreState& state, uint32_t display_number) {
  // During a handover a display can have a retiring window and its replacement, so more than one
  // label may match.
  std::vector<std::string> labels;
  for (const OverlayWindow& window : state.overlay.windows)
    if (window.display_number == display_number) labels.push_back(window.label);
  for (const std::string& label : labels)
    close_window_record(state, label);
}

void let_retired_windows_go(core::CoreState& state) {
  // A retiring window stays while a card flies in it or its hover card is open. Labels are copied,
  // because closing erases the records.
  std::vector<std::string> finished;
  for (const OverlayWindow& window : state.overlay.windows)
    if (window.retiring && window.flying.empty() && !hovered_in(state, window.label))
      finished.push_back(window.label);
  for (const std::string& label : finished)
    close_window_record(state, label);
}

// Picks the ready, non-retiring window on the primary display for the book band, or else the first
// such window in the list.
void choose_band_window(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  uint32_t primary = 0;
  for (const mac::DisplayInfo& display : part.display_cache) {
    if (display.primary) {
      primary = display.display_number;
      break;
    }
  }
  const OverlayWindow* chosen = nullptr;
  for (const OverlayWindow& window : part.windows) {
    if (!window.ready || window.retiring) continue;
    if (window.display_number == primary) {
      chosen = &window;
      break;
    }
    // Only a fallback; the loop goes on, as the primary display's window may come later.
    if (!chosen) chosen = &window;
  }
  const std::optional<std::string> label =
      chosen ? std::optional<std::string>(chosen->label) : std::nullopt;
  // No change means no message, so frequent calls do not disturb the book on the band.
  if (label == part.band_window) return;
  // The new label is stored before anyone is notified, so the code called below sees the new
  // choice.
  const std::optional<std::string> old = std::exchange(part.band_window, label);
  if (old) state.desktop.emit_to_window(*old, "overlay:book", Json{{"active", false}});
  books::on_band_window_changed(state);
  wake_cursor_tracking(state);
}

// Switches tracking on or off as windows and the hover settings change. cursor_tracking says the
// feature is on; cursor_idle says it is on but its timer rests because there is nothing to hover.
void update_cursor_tracking(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  const bool wanted =
      !part.windows.empty() && (state.settings.hover || state.settings.speakOnHover);
  const TimerKind key = TimerKind::plain(Kind::CursorTrack);
  if (wanted && !part.cursor_tracking) {
    part.cursor_tracking = true;
    // Forgetting the last point makes the first tick send the position even if the cursor has not
    // moved.
    part.last_cursor.reset();
    timers::arm_timer(state.timers, key, kCursorTickMs);
  } else if (!wanted && part.cursor_tracking) {
    part.cursor_tracking = false;
    part.cursor_idle = false;
    timers::cancel_timer(state.timers, key);
  }
}

namespace {

// The pages hear that the cursor is gone, so a card coming later under a cursor that has moved
// meanwhile does not see it; the first fast tick then tells them where it is.
void forget_cursor(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  part.last_cursor.reset();
  for (OverlayWindow& window : part.windows) {
    // Only pages last told of a cursor inside them need to hear that it left.
    if (!window.cursor_inside) continue;
    state.desktop.emit_to_window(window.label, "overlay:cursor", Json(nullptr));
    window.cursor_inside = false;
  }
}

}  // namespace

void wake_cursor_tracking(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  // Does nothing unless the tracking is on, resting and has something to hover again, so callers
  // need not check.
  if (!part.cursor_tracking || !part.cursor_idle || !has_hover_target(state)) return;
  part.cursor_idle = false;
  // A delay of 0 instead of the usual step, so a card that has just appeared learns of the cursor
  // without waiting.
  timers::arm_timer(state.timers, TimerKind::plain(Kind::CursorTrack), 0);
}

void track_cursor(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  if (!part.cursor_tracking) return;
  const TimerKind key = TimerKind::plain(Kind::CursorTrack);
  // Judged anew on each tick; once nothing can be hovered the timer stops, and
  // wake_cursor_tracking must start it again.
  part.cursor_idle = !has_hover_target(state);
  if (part.cursor_idle) {
    forget_cursor(state);
    timers::cancel_timer(state.timers, key);
    return;
  }
  // Armed before the early return below, or a cursor at rest would end the tracking.
  timers::arm_timer(state.timers, key, kCursorTickMs);
  const std::pair<double, double> point = state.desktop.mouse_location();
  if (part.last_cursor == point) return;
  part.last_cursor = point;
  const auto [px, py] = point;
  for (OverlayWindow& window : part.windows) {
    if (!window.ready) continue;
    const mac::ScreenRect& f = window.frame;
    // The right and bottom edges are excluded, so adjoining displays do not both claim the cursor:
    // with frames 1440 wide starting at 0 and 1440, x = 1440 belongs to the second.
    if (f.x <= px && px < f.x + f.width && f.y <= py && py < f.y + f.height) {
      // Sent relative to the window: a cursor at (1500, 100) over a frame at (1440, 25) becomes
      // (60, 75).
      state.desktop.emit_to_window(
          window.label, "overlay:cursor",
          Json{{"x", cursor_coordinate(px - f.x)}, {"y", cursor_coordinate(py - f.y)}});
      window.cursor_inside = true;
    } else if (window.cursor_inside) {
      // Sent once on leaving, as the flag is cleared with it.
      state.desktop.emit_to_window(window.label, "overlay:cursor", Json(nullptr));
      window.cursor_inside = false;
    }
  }
}

void push_settings(core::CoreState& state, const std::string& label) {
  state.desktop.emit_to_window(label, "overlay:settings",
                               zv_core::defaults::settings_json_value(state.settings));
}

void push_env(core::CoreState& state, const std::string& label) {
  state.desktop.emit_to_window(label, "overlay:env",
                               Json{{"keyLabels", state.shortcuts.key_labels}});
}

void push_env_to_ready_windows(core::CoreState& state) {
  for (const OverlayWindow& window : state.overlay.windows)
    if (window.ready) push_env(state, window.label);
}

void forget_window(core::CoreState& state, const std::string& label) {
  // The card window has no entry in the list; its state is these three flags.
  if (label == kCardLabel) {
    state.overlay.card_page_ready = false;
    state.overlay.card_window_created = false;
    state.overlay.card_window_retiring = false;
    return;
  }
  auto& windows = state.overlay.windows;
  auto record = std::find_if(windows.begin(), windows.end(),
                             [&](const OverlayWindow& window) { return window.label == label; });
  // Normal for a window that close_window_record took down, since its record went first.
  if (record == windows.end()) return;
  // The event may be late: a window built since under the same label is not the one destroyed.
  if (has_shell_window(state, label)) return;
  const bool had_items = !record->flying.empty();
  windows.erase(record);
  const auto& hover = state.overlay.hover_card;
  if (hover && hover->window_label == label) dismiss_hover_card(state);
  choose_band_window(state);
  if (had_items) engine::on_item_gone(state, std::nullopt, false);
  // Builds a lost window again while overlays are wanted, unless rebuild_held_back makes its
  // display wait.
  if (state.overlay.overlays_wanted) sync_overlay_windows(state);
}

// Notes when the page ended and closes the shell window. The record stays, so that forget_window
// can later report lost cards and start the rebuild.
void close_crashed_window(core::CoreState& state, const std::string& label) {
  zv_core::log::line("[overlay] 弹幕窗口异常（页面进程退出），重建");
  // A retiring window is not built again: its end holds back no rebuild.
  for (const OverlayWindow& window : state.overlay.windows)
    if (window.label == label && !window.retiring)
      state.overlay.page_crashes[window.display_number].push_back(state.clock->now());
  close_shell_window(state, label);
}

// Called wherever an obstacle may have gone, such as after a landing or when the display is
// hidden; it returns at once unless a renewal is due and possible.
void renew_pages_if_due(core::CoreState& state) {
  PageRenewal& renewal = state.overlay.renewal;
  // One handover at a time: a process grown before the last one was let go waits for that.
  if (!renewal.due || state.quitting || handover_under_way(state)) return;
  // Decides the way: quiet pages are closed and rebuilt in place, busy ones are handed over window
  // by window, which needs the shell to start a second process.
  const bool quiet = pages_quiet(state);
  // A book on the band keeps the process until the book leaves, which renews it anyway.
  if (!quiet && (state.reader.state != zv_core::reader::ReaderState::off ||
                 !state.desktop.start_page_process))
    return;
  // Logged before the record starts over, because the message needs the old readings. At least one
  // exists, as due is set only after a reading was noted.
  zv_core::log::line("[overlay] 弹幕页面进程长到了 " + mib(renewal.recent.back()) + "（安顿时 " +
                     mib(renewal.settled.value_or(0)) + "），换一个新进程");
  start_page_record(renewal, std::nullopt, state.clock->now(), renewal.renewals + 1);
  if (quiet)
    rebuild_pages(state);
  else
    hand_pages_over(state);
}

void arm_page_renewal(core::CoreState& state) {
  // An armed timer is left alone, so building more windows does not keep pushing the next reading
  // back.
  if (!timers::is_armed(state.timers, kRenewalKey))
    timers::arm_timer(state.timers, kRenewalKey, kPageReadEveryMs);
}

void page_renewal_tick(core::CoreState& state) {
  PageRenewal& renewal = state.overlay.renewal;
  // Without an overlay window there is nothing to read; the next one arms the reading again.
  // A process found grown is read no more: it waits for its renewal.
  if (state.quitting || renewal.due || state.overlay.windows.empty() ||
      !state.desktop.shared_page_memory)
    return;
  // Armed before the reading, so a failed or unremarkable one is simply followed by the next.
  timers::arm_timer(state.timers, kRenewalKey, kPageReadEveryMs);
  const std::optional<desktop::PageProcessMemory> reading = state.desktop.shared_page_memory();
  if (!reading || !note_page_memory(renewal, state.clock->now(), *reading)) return;
  renewal.due = true;
  // Undoes the arming above, as a process already found grown needs no more readings.
  timers::cancel_timer(state.timers, kRenewalKey);
  zv_core::log::line("[overlay] 弹幕页面进程长大了");
  // Tries at once; if something stands in the way, due stays set for a later call.
  renew_pages_if_due(state);
}

}  // namespace zorvane::overlay
