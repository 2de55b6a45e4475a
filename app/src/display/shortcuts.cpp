/*
 * Keeps the global key grabs in step with the settings, the bookshelf and the reader. A sync
 * rewrites the wanted text of each binding, and the registration pass then drops all grabs and
 * takes them anew. A press travels back as a job on the core's queue and ends as an action run by
 * the conductor; a layout change takes the same queue before it touches core state. The grabber's
 * functions may be unset, so each is tested before use.
 */
#include "display/shortcuts.hpp"

#include <algorithm>
#include <map>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/overlay_windows.hpp"

namespace zorvane::display {

using core::CoreState;

namespace {

namespace reader = zv_core::reader;

std::string_view settings_key_of(std::string_view action) {
  for (const ShortcutAction& entry : kShortcutTable)
    if (action == entry.action) return entry.settings_key;
  return {};
}

bool book_open(const CoreState& state) {
  return state.reader.state != reader::ReaderState::off;
}

// The book actions are wanted only while they have something to act on. A name not listed here
// counts as wanted.
bool action_wanted(const CoreState& state, std::string_view action) {
  if (action == "bookToggle") return !state.bookshelf.books.empty();
  if (action == "bookBack" || action == "bookForward") return book_open(state);
  return true;
}

}  // namespace

void sync_shortcuts(CoreState& state) {
  for (ShortcutBinding& binding : state.shortcuts.bindings) {
    // An unwanted action gets an empty text, which the registration pass skips.
    binding.accelerator =
        action_wanted(state, binding.action)
            ? zv_core::defaults::shortcut_setting(state.settings, settings_key_of(binding.action))
            : std::string();
  }
  register_shortcuts(state);
}

void unregister_all_shortcuts(CoreState& state) {
  const desktop::ShortcutFacility& facility = state.desktop.key_grabs;
  for (const RegisteredShortcut& entry : state.shortcuts.registered)
    if (facility.release) facility.release(entry.combination);
  // Emptied even when the grabber has no `release`, so the next pass starts from nothing.
  state.shortcuts.registered.clear();
}

void register_shortcuts(CoreState& state) {
  unregister_all_shortcuts(state);
  ShortcutState& shortcuts = state.shortcuts;
  const desktop::ShortcutFacility& facility = state.desktop.key_grabs;
  for (ShortcutBinding& binding : shortcuts.bindings) {
    binding.ok = true;
    // Skipped with `ok` still true: an unwanted or suspended shortcut is not a failed one.
    if (binding.accelerator.empty() || shortcuts.suspended) continue;
    const auto combination = desktop::normalize_accelerator(binding.accelerator);
    // Of two bindings with the same combination, the earlier one wins. If "toggle" and "familiar"
    // share a key, "toggle" is grabbed and "familiar" gets `ok` = false.
    const bool taken =
        combination && std::any_of(shortcuts.registered.begin(), shortcuts.registered.end(),
                                   [&](const RegisteredShortcut& entry) {
                                     return entry.combination.id == combination->id;
                                   });
    if (!combination || taken || !facility.grab) {
      binding.ok = false;
      continue;
    }
    // The callback runs on the main thread, so it carries the queue and its own copy of the action
    // name, never a reference to the state.
    const bool grabbed = facility.grab(*combination, [tx = state.tx, action = binding.action] {
      post_shortcut_fired(tx, action);
    });
    // Only successful grabs are listed, so a later release touches nothing that was not taken.
    if (grabbed)
      shortcuts.registered.push_back({*combination, binding.action});
    else
      binding.ok = false;
  }
}

bool relabel_keys(CoreState& state) {
  const desktop::ShortcutFacility& facility = state.desktop.key_grabs;
  if (!facility.labels) return false;
  const std::vector<desktop::LabelledKey> keys = desktop::layout_keys();
  std::vector<std::string> places;
  for (const desktop::LabelledKey& key : keys)
    places.push_back(key.place);
  const std::vector<std::string> labels = facility.labels(places);
  zv_core::Json shown = zv_core::Json::object();
  // Labels match keys by position. A shorter answer or an empty label leaves those keys out of the
  // object.
  for (size_t i = 0; i < keys.size() && i < labels.size(); ++i)
    if (!labels[i].empty()) shown[keys[i].key] = labels[i];
  // Without this comparison, each layout notice would push unchanged labels to the manager, tray
  // and pages.
  if (shown == state.shortcuts.key_labels) return false;
  state.shortcuts.key_labels = std::move(shown);
  return true;
}

void watch_keyboard_layout(CoreState& state) {
  const desktop::ShortcutFacility& facility = state.desktop.key_grabs;
  if (!facility.watch_layout) return;
  facility.watch_layout([tx = state.tx] {
    tx.post_job(ipc::Job([](CoreState& core) {
      if (!relabel_keys(core)) return;
      core::schedule_state_push(core);
      core::schedule_tray_refresh(core);
      overlay::push_env_to_ready_windows(core);
    }));
  });
}

bool is_shortcut_ok(const std::vector<ShortcutBinding>& bindings, std::string_view action) {
  const auto found = std::find_if(bindings.begin(), bindings.end(),
                                  [&](const ShortcutBinding& b) { return b.action == action; });
  return found == bindings.end() || found->ok;
}

void post_shortcut_fired(const ipc::Tx& tx, const std::string& action) {
  tx.post_job(ipc::Job([action](CoreState& state) { handle_shortcut(state, action); }));
}

void handle_shortcut(CoreState& state, const std::string& action) {
  state.conductor.run_action_by_id(state, core::ActionSource::shortcut, action);
}

}  // namespace zorvane::display
