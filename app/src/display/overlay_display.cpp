/*
 * Decides where flying cards are displayed and sends messages to the overlay pages.
 * set_display_shown resolves the target, then show syncs the overlay windows and starts or stops
 * the Touch Bar helper to match, while hide takes both down and drops speech and the last card.
 * The overlays_wanted and wanted flags carry that decision to the window sync and the helper, so
 * they are set before those are called.
 */
#include "display/overlay_display.hpp"

#include <algorithm>

#include "core/state.hpp"
#include "display/overlay_requests.hpp"
#include "display/overlay_windows.hpp"
#include "display/touchbar_link.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/js.hpp"

namespace zorvane::overlay {

namespace {

constexpr size_t kNoticeCap = 120;

bool touchbar_usable(const core::CoreState& state) {
  return state.touchbar.status == touchbar::TouchBarStatus::ok;
}

void show(core::CoreState& state, const std::string& target) {
  const bool reading = state.reader.state != zv_core::reader::ReaderState::off;
  // A book being read needs the overlay windows even when the cards go to the Touch Bar alone.
  state.overlay.overlays_wanted = !(target == "touchbar" && !reading);
  sync_overlay_windows(state);
  touchbar::TouchBarLink& link = state.touchbar;
  // link.wanted keeps a repeated show from starting the helper twice, and stopped_for_good keeps
  // it from being started again at all.
  if (target != "screen" && touchbar_usable(state) && !link.wanted && !link.stopped_for_good) {
    link.wanted = true;
    touchbar::start_helper(state);
  } else if ((target == "screen" || !touchbar_usable(state)) && link.wanted) {
    link.wanted = false;
    touchbar::stop_helper(state);
  }
}

void hide(core::CoreState& state) {
  state.overlay.overlays_wanted = false;
  sync_overlay_windows(state);
  if (state.touchbar.wanted) {
    state.touchbar.wanted = false;
    touchbar::stop_helper(state);
  }
  speech::cancel_speech(state);
  // The pacing must not wait for a card whose landing will no longer be reported.
  state.cycle.last_card.reset();
  // With speech cancelled and the windows synced away, a renewal that was held back may now be
  // possible.
  renew_pages_if_due(state);
}

}  // namespace

std::string effective_target(const core::CoreState& state) {
  const std::string& target = state.settings.target;
  // Both Touch Bar settings fall back to "screen" while it is unusable, so cards always have a
  // target.
  if ((target == "both" || target == "touchbar") && touchbar_usable(state)) return target;
  return "screen";
}

uint64_t count_flying_items(const core::CoreState& state) {
  uint64_t count = 0;
  // The map's size counts ids, not flights; one card in two windows adds two.
  for (const OverlayWindow& window : state.overlay.windows)
    count += window.flying.size();
  return count;
}

void set_display_shown(core::CoreState& state, bool shown) {
  const std::string target = effective_target(state);
  state.cycle.display_shown = shown;
  if (shown) {
    show(state, target);
  } else {
    hide(state);
  }
}

void emit_to_overlays(core::CoreState& state, const std::string& channel, const Json& payload) {
  for (const OverlayWindow& window : state.overlay.windows) {
    if (window.ready) state.desktop.emit_to_window(window.label, channel, payload);
  }
}

void show_notice(core::CoreState& state, std::string_view text) {
  Json notice = Json::object();
  notice["text"] = zv_core::js::cut_utf16(text, kNoticeCap);
  // A retiring window shares its display with the one that replaces it: one notice is enough.
  for (const OverlayWindow& window : state.overlay.windows)
    if (window.ready && !window.retiring)
      state.desktop.emit_to_window(window.label, "overlay:notice", notice);
}

bool target_is_touchbar(const core::CoreState& state) {
  return effective_target(state) == "touchbar";
}

bool any_window_ready(const core::CoreState& state) {
  return std::any_of(state.overlay.windows.begin(), state.overlay.windows.end(),
                     [](const OverlayWindow& window) { return window.ready && !window.retiring; });
}

}  // namespace zorvane::overlay
