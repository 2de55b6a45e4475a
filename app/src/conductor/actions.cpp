#include "core/actions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "books/import_dialog.hpp"
#include "books/reading.hpp"
#include "conductor/settings_changes.hpp"
#include "core/conductor_calls.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "display/run_state.hpp"
#include "manager/window.hpp"
#include "zv_core/base/js.hpp"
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
  books::toggle_reading(state);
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

const Json& field(const Json& object, const char* key) {
  static const Json kNull;
  const Json* value = zv_core::js::member(object, key);
  return value ? *value : kNull;
}

// The tray's import completion: the book's page on success, a message on failure, nothing on
// cancel.
void after_tray_import(CoreState& state, const Json& result) {
  if (field(result, "reason") == Json("canceled")) return;
  if (field(result, "ok") == Json(true)) {
    const Json& id = field(result, "id");
    manager::open_window(state, "book:" + (id.is_string() ? id.get<std::string>() : ""));
    return;
  }
  const Json& message = field(result, "message");
  if (state.desktop.show_message)
    state.desktop.show_message("这本书导入不了",
                               message.is_string() ? message.get<std::string>() : "", "好");
}

// The book already open is shown in the manager; any other starts reading.
void open_book(CoreState& state, std::string_view value) {
  const std::string id(value);
  const Json status = books::reading_status(state);
  const Json* reading = zv_core::js::member(status, "state");
  const Json* book = zv_core::js::member(status, "bookId");
  const bool open = reading && reading->is_string() && *reading != Json("off");
  if (open && book && zv_core::js::json_equal(*book, Json(id))) {
    manager::open_window(state, "book:" + id);
    return;
  }
  books::read_book(state, id);
}

constexpr NamedAction kNamedActions[] = {
    {"toggleEnabled", "tray:toggle", "", "toggle", toggle_enabled},
    {"familiar", "", "", "familiar", engine::familiar_shortcut},
    {"resume", "tray:resume", "", "", cancel_snooze},
    {"decks", "tray:decks", "", "", [](CoreState& s) { manager::open_window(s, "decks"); }},
    {"settings", "tray:settings", "settings", "",
     [](CoreState& s) { manager::open_window(s, "settings"); }},
    {"bookToggle", "tray:book-toggle", "", "", [](CoreState& s) { books::toggle_reading(s); }},
    {"bookToggleOrShow", "", "", "bookToggle", book_toggle_or_show},
    {"bookBack", "tray:book-back", "", "bookBack",
     [](CoreState& s) { books::step_book_position(s, -1); }},
    {"bookForward", "tray:book-forward", "", "bookForward",
     [](CoreState& s) { books::step_book_position(s, 1); }},
    {"bookLeft", "tray:book-left", "", "", [](CoreState& s) { books::return_to_left_position(s); }},
    {"bookStop", "tray:book-stop", "", "", [](CoreState& s) { books::stop_reading(s); }},
    {"importBook", "tray:import-book", "", "",
     [](CoreState& s) { books::import_book_with_dialog(s, after_tray_import); }},
    {"restart", "tray:restart", "", "", [](CoreState& s) { restart_app(s, std::nullopt); }},
    {"quit", "tray:quit", "quit", "", quit_app},
};

constexpr ParameterAction kParameterActions[] = {
    {"snooze", "tray:snooze:", snooze_minutes},
    {"deck", "tray:deck:", toggle_deck},
    {"frequency", "tray:freq:", set_frequency},
    {"book", "tray:book:", open_book},
};

template <typename Entry>
const Entry* find_by_name(std::span<const Entry> table, std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Entry& entry) { return entry.name == name; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

std::string_view id_in(const NamedAction& action, ActionSource source) {
  switch (source) {
    case ActionSource::tray:
      return action.tray_id;
    case ActionSource::app_menu:
      return action.app_menu_id;
    case ActionSource::shortcut:
      return action.shortcut;
  }
  return {};
}

std::span<const NamedAction> named_actions() {
  return kNamedActions;
}

std::span<const ParameterAction> parameter_actions() {
  return kParameterActions;
}

std::string_view tray_id_of(std::string_view name) {
  const NamedAction* action = find_by_name(named_actions(), name);
  return action ? action->tray_id : std::string_view();
}

std::string_view tray_prefix_of(std::string_view name) {
  const ParameterAction* action = find_by_name(parameter_actions(), name);
  return action ? action->tray_prefix : std::string_view();
}

const NamedAction* find_action(ActionSource source, std::string_view id) {
  if (id.empty()) return nullptr;
  const auto found =
      std::find_if(std::begin(kNamedActions), std::end(kNamedActions),
                   [&](const NamedAction& action) { return id_in(action, source) == id; });
  return found == std::end(kNamedActions) ? nullptr : &*found;
}

const ParameterAction* find_parameter_action(std::string_view tray_id) {
  const auto found = std::find_if(
      std::begin(kParameterActions), std::end(kParameterActions),
      [&](const ParameterAction& action) { return tray_id.starts_with(action.tray_prefix); });
  return found == std::end(kParameterActions) ? nullptr : &*found;
}

bool run_action_by_id(CoreState& state, ActionSource source, std::string_view id) {
  if (const NamedAction* action = find_action(source, id)) {
    action->run(state);
    return true;
  }
  if (source != ActionSource::tray) return false;
  if (const ParameterAction* action = find_parameter_action(id)) {
    action->run(state, id.substr(action->tray_prefix.size()));
    return true;
  }
  return false;
}

void run_named_action(CoreState& state, std::string_view name) {
  if (const NamedAction* action = find_by_name(named_actions(), name)) action->run(state);
}

}  // namespace zorvane::conductor
