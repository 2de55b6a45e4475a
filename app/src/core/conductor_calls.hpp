#pragma once
// The few things a subsystem asks of the conductor: a change of settings, the run state of the
// flying cards and how it follows the reading, a notice on the overlays, the refresh after a
// change of the bookshelf, a restart, and running a named action (core/actions.hpp). The
// conductor stands above every subsystem, so none of them may name its functions: it fills in
// this table when the core starts (conductor::connect_conductor_calls), and the subsystems call
// through the table their state holds.

#include <optional>
#include <string>
#include <string_view>

#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"

namespace zv_core::reader {
struct CardsUpdate;
}  // namespace zv_core::reader

namespace zorvane::core {

struct CoreState;

// Which list an action's id belongs to. The tray and the application menu share one dispatch,
// but an id is looked up only in its own list, so "toggle" from a menu stays unknown.
enum class ActionSource { tray, app_menu, shortcut };

struct ConductorCalls {
  void (*update_settings)(CoreState& state, const zv_core::Json& patch) = nullptr;
  void (*set_enabled)(CoreState& state, bool value) = nullptr;
  void (*snooze)(CoreState& state, const zv_core::Json& minutes) = nullptr;
  void (*follow_reading)(CoreState& state, const zv_core::reader::CardsUpdate& update) = nullptr;
  void (*show_notice)(CoreState& state, std::string_view text) = nullptr;
  void (*refresh_after_change)(CoreState& state) = nullptr;
  // The restart as a job of its own, after the current one has answered.
  void (*post_restart)(const ipc::Tx& tx, std::optional<std::string> view) = nullptr;
  // False, having done nothing, for an id no action has in that list.
  bool (*run_action_by_id)(CoreState& state, ActionSource source, std::string_view id) = nullptr;
  void (*run_named_action)(CoreState& state, std::string_view name) = nullptr;
};

}  // namespace zorvane::core
