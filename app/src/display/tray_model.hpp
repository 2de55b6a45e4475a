#pragma once
// The tray icon and its menu, rebuilt whole from the state on every refresh, and the dispatch of
// a clicked item to the table of actions. The menu is first a plain list of items (what the tests
// compare); the GTK menu and the indicator are made from it on the main thread (tray_menu).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tray_items.hpp"
#include "display/engine.hpp"
#include "zv_core/books/reader.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::display {

// A book of the shelf as its menu item shows it.
struct TrayBook {
  std::string id;
  std::string title;
  double progress = 0;
  bool finished = false;
  // Its text cannot be read: listed as such, not with a progress that opens nothing.
  bool unreadable = false;
};

// Everything the menu shows, read from the state in one go.
struct TrayInputs {
  engine::RunState run;
  zv_core::library::DailyCounts today;
  std::vector<zv_core::library::DeckSummary> decks;
  zv_core::reader::ReadingStatus reader;
  std::vector<TrayBook> books;  // most recently read first
  bool enabled = false;
  std::string save_warning;
  std::vector<std::string> notices;
  double interval_sec = 0;
  std::string shortcut_toggle;
  std::string shortcut_book_toggle;
  std::string shortcut_book_back;
  std::string shortcut_book_forward;
};

TrayInputs gather_tray_inputs(const core::CoreState& state);
std::vector<TrayItem> build_tray_items(const TrayInputs& inputs);
std::vector<TrayItem> build_tray_items(const core::CoreState& state);
// One line per item, children indented: what the golden tests compare.
std::string describe_tray_items(const std::vector<TrayItem>& items);

// At most n characters (scalar values), else the first n and "…".
std::string cut_label(std::string_view text, size_t n);
// × 100, rounded half up, and "%"; "0%" when not a finite number.
std::string percent_text(double fraction);
// Local "HH:MM" of an epoch-ms value; empty when it does not convert.
std::string local_clock_text(int64_t epoch_ms);

// Set-up: the menu and the indicator; nothing but a log line when either cannot be made.
void create_tray(core::CoreState& state);
// No global menu bar here: the application menu's two own items ("settings", "quit") are bound
// as Control+, and Control+Q in every window the shell builds; the standard edit keys are the
// web views' own.
void create_app_menu(core::CoreState& state);
// The refresh timer's handler: the icon image when the running flag changed, then a new menu.
void refresh_tray(core::CoreState& state);
// A clicked item of the tray or of the application menu, run through the table of actions; a
// tray id (known or not) then refreshes the menu.
void handle_menu_action(core::CoreState& state, const std::string& id);

}  // namespace zorvane::display
