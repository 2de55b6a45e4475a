#include "display/overlay_requests.hpp"

#include "books/reading.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "helpers/touchbar_link.hpp"

namespace zorvane::overlay {

namespace {

OverlayWindow* find_by_label(core::CoreState& state, const std::string& label) {
  for (OverlayWindow& window : state.overlay.windows)
    if (window.label == label) return &window;
  return nullptr;
}

const std::string* text_argument(const std::vector<Json>& args) {
  return !args.empty() && args[0].is_string() ? args[0].get_ptr<const std::string*>() : nullptr;
}

bool is_card_part(const std::string& part) {
  return part == "word" || part == "back" || part == "example";
}

void on_ready(core::CoreState& state, OverlayWindow& window) {
  window.ready = true;
  const std::string label = window.label;
  const mac::ScreenRect frame = window.frame;
  push_settings(state, label);
  if (const auto& show = state.desktop.show_window_at) show(label, frame);
  choose_band_window(state);
  engine::tick_on_target_ready(state);
}

void on_shown(core::CoreState& state, OverlayWindow& window, const std::string& id) {
  window.flying[id] += 1;
  wake_cursor_tracking(state);
  engine::record_card_shown(state, id, false);
}

void on_gone(core::CoreState& state, OverlayWindow& window, const std::string& id) {
  if (auto entry = window.flying.find(id); entry != window.flying.end()) {
    if (--entry->second == 0) window.flying.erase(entry);
  }
  engine::on_item_gone(state, id, false);
}

void on_part(core::CoreState& state, const std::vector<Json>& args) {
  if (args.empty() || !args[0].is_object()) return;
  const Json& report = args[0];
  const auto id = report.find("id");
  const auto part = report.find("part");
  if (id == report.end() || part == report.end() || !id->is_string() || !part->is_string()) return;
  const std::string& part_name = part->get_ref<const std::string&>();
  if (!is_card_part(part_name)) return;
  engine::on_card_part_shown(state, false, id->get<std::string>(), part_name);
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
  if (hover && hover->window_label == label) dismiss_hover_card(state);
}

}  // namespace

void handle_overlay_channel(core::CoreState& state, const std::string& label,
                            const std::string& name, const std::vector<Json>& args) {
  OverlayWindow* window = find_by_label(state, label);
  if (!window) return;
  const std::string* id = text_argument(args);
  if (name == "ready") {
    on_ready(state, *window);
  } else if (name == "shown" && id) {
    on_shown(state, *window, *id);
  } else if (name == "gone" && id) {
    on_gone(state, *window, *id);
  } else if (name == "part") {
    on_part(state, args);
  } else if (name == "speak" && id) {
    on_speak(state, *id);
  } else if (name == "hover-start" && !args.empty()) {
    place_hover_card(state, label, args[0]);
  } else if (name == "hover-end") {
    on_hover_end(state, label);
  } else if (name.starts_with("book-")) {
    handle_book_channel(state, label, name, args);
  }
}

}  // namespace zorvane::overlay
