/*
 * Gathers the core state into one JSON object for the manager's pages. build_state_snapshot asks
 * each area's own function for its section, and env_json adds the facts about the app and its
 * surroundings. Nothing is cached, so each call reflects the state at that moment.
 */
#include "manager/snapshot.hpp"

#include <string_view>

#include "books/reading.hpp"
#include "core/state.hpp"
#include "desktop/context.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "display/shortcuts.hpp"
#include "display/touchbar_link.hpp"
#include "helpers/audio_watch.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::manager {

using core::CoreState;

namespace {

using zv_core::Json;

Json env_json(const CoreState& state) {
  Json env = Json::object();
  env["platform"] = "linux";
  env["packaged"] = true;
  env["version"] = shell::app_context().version;
  // A Linux path is plain bytes and need not be UTF-8, which JSON text requires.
  env["dataDir"] = zv_core::text::sanitize_utf8(state.data_folder.native());
  env["touchBar"] = std::string(touchbar::status_text(state.touchbar.status));
  env["onlineVoice"] = false;
  // Tells the page only whether a token is set, never the token itself.
  env["aiLookup"] = !state.lookup.gateway.token.empty();
  // Shortcuts name keys by their place; the pages show what the user's layout prints there.
  env["keyLabels"] = state.shortcuts.key_labels;
  // The speech page picks its voices among these; the settings page names the deck languages
  // none of them speaks.
  if (state.desktop.voice_languages) {
    Json languages = Json::array();
    for (const std::string& lang : state.desktop.voice_languages())
      languages.push_back(lang);
    env["voiceLangs"] = std::move(languages);
  }
  return env;
}

}  // namespace

Json build_state_snapshot(const CoreState& state) {
  // Pairs the key the page reads with the action name its binding is looked up by; a new shortcut
  // needs both.
  constexpr std::pair<const char*, std::string_view> kShortcutKeys[] = {
      {"shortcutOk", "toggle"},
      {"shortcutFamiliarOk", "familiar"},
      {"shortcutBookToggleOk", "bookToggle"},
      {"shortcutBookBackOk", "bookBack"},
      {"shortcutBookForwardOk", "bookForward"},
  };
  const zv_core::library::DailyCounts today = zv_core::library::today_counts(state.library);
  Json snapshot = Json::object();
  snapshot["settings"] = zv_core::defaults::settings_json_value(state.settings);
  snapshot["decks"] =
      zv_core::library::deck_summaries_json(zv_core::library::deck_summaries(state.library));
  snapshot["status"] = engine::build_run_state_json(state);
  snapshot["today"] = engine::build_today_json(today.shown, today.familiar);
  for (const auto& [key, action] : kShortcutKeys)
    snapshot[key] = display::is_shortcut_ok(state.shortcuts.bindings, action);
  snapshot["books"] = books::books_to_json(state);
  snapshot["reading"] = books::reading_status_json(state);
  // The callback is tested before it is called, as calling an empty one would throw; without it
  // the answer is false.
  snapshot["loginItem"] =
      state.desktop.login_item_registered && state.desktop.login_item_registered();
  snapshot["env"] = env_json(state);
  snapshot["audio"] = audio_watch::audio_status(state.audio);
  // Null means no save warning stands; otherwise the page gets its text.
  snapshot["saveTrouble"] =
      state.save_warning.empty() ? Json(nullptr) : Json(std::string(state.save_warning));
  snapshot["notices"] = Json(state.notices);
  return snapshot;
}

}  // namespace zorvane::manager
