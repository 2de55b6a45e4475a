/*
 * Receives the messages of the overlay pages and turns them into changes of the window records and
 * calls to the engine. handle_overlay_channel finds the sender's record, hands book messages on,
 * decodes the rest and dispatches each to its handler. The flying counts kept here tell other code
 * whether a window still has cards in the air, so they are updated before that code is called.
 */
#include "display/overlay_requests.hpp"

#include <variant>

#include "books/reading.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "display/overlay_windows.hpp"
#include "display/page_messages.hpp"
#include "display/touchbar_link.hpp"
#include "ipc/handlers.hpp"

namespace zorvane::overlay {

namespace {

// The pointer leads into the window list and is invalid once a window is added or removed.
OverlayWindow* find_by_label(core::CoreState& state, const std::string& label) {
  for (OverlayWindow& window : state.overlay.windows)
    if (window.label == label) return &window;
  return nullptr;
}

void on_ready(core::CoreState& state, OverlayWindow& window) {
  // Set first, because choose_band_window passes over windows that are not ready.
  window.ready = true;
  const std::string label = window.label;
  const mac::ScreenRect frame = window.frame;
  // The page gets its settings and key labels before its window is shown.
  push_settings(state, label);
  push_env(state, label);
  if (const auto& show = state.desktop.show_window_at) show(label, frame);
  choose_band_window(state);
  engine::tick_on_target_ready(state);
}

void on_shown(core::CoreState& state, OverlayWindow& window, const std::string& id) {
  // Counted before the cursor tracking is woken, since that stays asleep while nothing flies. The
  // same card launched twice makes the count 2.
  window.flying[id] += 1;
  wake_cursor_tracking(state);
  engine::record_card_shown(state, id, false);
}

void on_gone(core::CoreState& state, OverlayWindow& window, const std::string& id) {
  // A lookup instead of indexing, so an unknown id adds no entry. A count of 2 drops to 1 and
  // stays; at 0 the entry goes, because an empty map is what marks a window as done.
  if (auto entry = window.flying.find(id); entry != window.flying.end()) {
    if (--entry->second == 0) window.flying.erase(entry);
  }
  engine::on_item_gone(state, id, false);
  // A landing is where a retiring window is done, and where a renewal held back by the last
  // handover can start.
  let_retired_windows_go(state);
  renew_pages_if_due(state);
}

void on_speak(core::CoreState& state, const std::string& id) {
  speech::SpeechRequest speech;
  speech.what = speech::SpeechWhat::whole_card;
  speech.user = true;
  speech.idle_start = true;
  speech.hover = false;
  engine::request_card_speech(state, id, std::move(speech));
}

void on_hover_end(core::CoreState& state, const std::string& label) {
  const auto& hover = state.overlay.hover_card;
  // The end of a hover in one window leaves a card opened from another window alone.
  if (hover && hover->window_label == label) dismiss_hover_card(state);
}

}  // namespace

void handle_overlay_channel(core::CoreState& state, const std::string& label,
                            const std::string& name, const std::vector<Json>& args) {
  OverlayWindow* window = find_by_label(state, label);
  if (!window) return;
  // Book messages have their own decoder and must branch off before the overlay one.
  if (name.starts_with("book-")) return handle_book_channel(state, label, name, args);
  const std::optional<OverlayMessage> message = decode_overlay_message(name, args);
  if (!message) return;
  std::visit(ipc::Handlers{
                 [&](const OverlayReady&) { on_ready(state, *window); },
                 [&](const CardShown& shown) { on_shown(state, *window, shown.id); },
                 [&](const CardGone& gone) { on_gone(state, *window, gone.id); },
                 [&](const CardPartShown& part) {
                   engine::on_card_part_shown(state, false, part.id, part.part);
                 },
                 [&](const CardSpeakAsked& speak) { on_speak(state, speak.id); },
                 [&](const HoverStart& start) { show_hover_card(state, label, start); },
                 [&](const HoverEnd&) { on_hover_end(state, label); },
             },
             *message);
}

}  // namespace zorvane::overlay
