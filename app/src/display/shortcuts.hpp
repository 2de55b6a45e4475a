#pragma once
// The five global shortcuts: which of them are wanted at the moment, the rewriting of a setting
// into a key combination, their registration at the desktop's key grabber (X key grabs,
// made on the main thread), the flags the manager shows, and what a press does.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shortcut_state.hpp"
#include "ipc/channel.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::display {

// Recomputes which actions are wanted now, then runs one registration pass.
void sync_shortcuts(core::CoreState& state);
// Releases everything, then grabs each wanted binding in table order, recording its flag.
void register_shortcuts(core::CoreState& state);
// The quit's part: every grab released and the registered list emptied.
void unregister_all_shortcuts(core::CoreState& state);
// Asks the desktop what the user's layout prints on the keys the settings may name; true when
// that changed.
bool relabel_keys(core::CoreState& state);
// From now on, a change of the keyboard layout relabels the keys and shows the new labels in
// the manager, the tray and the overlay pages.
void watch_keyboard_layout(core::CoreState& state);
// True when there is no binding with that name.
bool is_shortcut_ok(const std::vector<ShortcutBinding>& bindings, std::string_view action);

// Main thread: hands the press to the core as a job.
void post_shortcut_fired(const ipc::Tx& tx, const std::string& action);
// Core thread: what a press does.
void handle_shortcut(core::CoreState& state, const std::string& action);

}  // namespace zorvane::display
