#include "conductor/actions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "books/import_dialog.hpp"
#include "books/reading.hpp"
#include "conductor/calls.hpp"
#include "conductor/settings_changes.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "display/run_state.hpp"
#include "manager/window.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/books/bookshelf.hpp"
#include "zv_core/vocab/library_ops.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

using zv_core::Json;
namespace reader = zv_core::reader;

constexpr int64_t kSnoozeFallbackMinutes = 30;
constexpr double kFrequencyFallbackSec = 15;

// A signed 64-bit decimal with an optional sign, nothing else.
std::optional<int64_t> parse_whole(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A decimal real ("inf" and "nan" included), with an optional sign, nothing else.
std::optional<double> parse_real(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range: too small with a negative exponent, too large otherwise.
  if (error == std::errc::result_out_of_range && end == text.data() + text.size()) {
    const bool tiny =
        text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    const double magnitude = tiny ? 0.0 : HUGE_VAL;
    return text.starts_with('-') ? -magnitude : magnitude;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void toggle_enabled(CoreState& state) {
  Json patch = Json::object();
  patch["enabled"] = !state.settings.enabled;
  update_settings(state, patch);
}

// A book whose text could not be read is shown on its page, which says so and offers to take it
// off the shelf: a tray click or a shortcut would otherwise do nothing at all.
books::BookAnswer show_unreadable_book(std::string id) {
  return [id = std::move(id)](CoreState& state, const Json& answer) {
    if (answer.value("ok", false) || !books::book_unreadable(state, id)) return;
    manager::open_window(state, "book:" + id);
  };
}

// Continues the most recent book; that book's page when its text cannot be read.
void toggle_book(CoreState& state) {
  const auto recent = zv_core::bookshelf::books_by_recent(state.bookshelf);
  if (state.reader.state != reader::ReaderState::off || recent.empty())
    return books::toggle_reading(state);
  books::toggle_reading(state, show_unreadable_book(recent.front().id));
}

// A press of the book shortcut while a book plays under a switched-off or snoozed display brings
// the display back rather than pausing the book.
void book_toggle_or_show(CoreState& state) {
  const bool playing = state.reader.state == reader::ReaderState::playing;
  if (playing && !engine::is_running(state)) {
    end_snooze(state);
    if (state.settings.enabled)
      engine::apply_run_state(state);
    else
      set_enabled(state, true);
    return;
  }
  toggle_book(state);
}

void snooze_minutes(CoreState& state, std::string_view value) {
  snooze(state, Json(parse_whole(value).value_or(kSnoozeFallbackMinutes)));
}

void toggle_deck(CoreState& state, std::string_view id) {
  const zv_core::library::Deck* deck = zv_core::library::find_deck(state.library.decks, id);
  if (!deck) return;
  Json patch = Json::object();
  patch["enabled"] = !deck->enabled;
  zv_core::library::update_deck(state.library, id, patch);
  core::schedule_cloud_export(state);
}

void set_frequency(CoreState& state, std::string_view value) {
  const double seconds = parse_real(value).value_or(kFrequencyFallbackSec);
  Json patch = Json::object();
  patch["intervalSec"] = std::isfinite(seconds) ? Json(seconds) : Json();
  update_settings(state, patch);
}

// The tray's import completion: the book's page on success, a message on failure, nothing on
// cancel.
void after_tray_import(CoreState& state, const books::ChosenImport& result) {
  if (!result) return;
  if (*result) {
    manager::open_window(state, "book:" + (*result)->id);
    return;
  }
  if (state.desktop.show_message)
    state.desktop.show_message("这本书导入不了", result->error().message, "好");
}

// The book already open is shown in the manager; any other starts reading.
void open_book(CoreState& state, std::string_view value) {
  const std::string id(value);
  const zv_core::reader::ReadingStatus status = books::reading_status(state);
  if (status.state != zv_core::reader::ReaderState::off && status.book_id == id) {
    manager::open_window(state, "book:" + id);
    return;
  }
  books::read_book(state, id, nullptr, show_unreadable_book(id));
}

constexpr ActionBody kActionBodies[] = {
    {"toggleEnabled", toggle_enabled},
    {"familiar", engine::familiar_shortcut},
    {"resume", cancel_snooze},
    {"decks", [](CoreState& s) { manager::open_window(s, "decks"); }},
    {"settings", [](CoreState& s) { manager::open_window(s, "settings"); }},
    {"bookToggle", toggle_book},
    {"bookToggleOrShow", book_toggle_or_show},
    {"bookBack", [](CoreState& s) { books::step_book_position(s, -1); }},
    {"bookForward", [](CoreState& s) { books::step_book_position(s, 1); }},
    {"bookLeft", [](CoreState& s) { books::return_to_left_position(s); }},
    {"bookStop", [](CoreState& s) { books::stop_reading(s); }},
    {"importBook", [](CoreState& s) { books::import_book_with_dialog(s, after_tray_import); }},
    {"restart", [](CoreState& s) { restart_app(s, std::nullopt); }},
    {"quit", quit_app},
};

constexpr ParameterActionBody kParameterActionBodies[] = {
    {"snooze", snooze_minutes},
    {"deck", toggle_deck},
    {"frequency", set_frequency},
    {"book", open_book},
};

template <typename Entry>
const Entry* find_by_name(std::span<const Entry> table, std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Entry& entry) { return entry.name == name; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

std::span<const ActionBody> action_bodies() {
  return kActionBodies;
}

std::span<const ParameterActionBody> parameter_action_bodies() {
  return kParameterActionBodies;
}

bool run_action_by_id(CoreState& state, ActionSource source, std::string_view id) {
  const auto found = core::find_action(source, id);
  if (!found) return false;
  if (found->value) {
    const auto* body = find_by_name(parameter_action_bodies(), found->name);
    if (!body) return false;
    body->run(state, *found->value);
    return true;
  }
  const auto* body = find_by_name(action_bodies(), found->name);
  if (!body) return false;
  body->run(state);
  return true;
}

void run_named_action(CoreState& state, std::string_view name) {
  if (const auto* body = find_by_name(action_bodies(), name)) body->run(state);
}

}  // namespace zorvane::conductor
