#pragma once
// The conductor's answers to what a subsystem asks of it (core/conductor_calls.hpp): a change of
// settings, the run state of the flying cards and how it follows the reading, a notice on the
// overlays, the refresh after a change of the bookshelf, quitting and restarting. The
// conductor's settings changes, reading, quit and restart define them.

#include <optional>
#include <string>
#include <string_view>

#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zv_core::reader {
struct CardsUpdate;
}  // namespace zv_core::reader

namespace zorvane::conductor {

// Merges the patch (only an object changes anything) into the settings, sanitises the result,
// and reacts to each key that changed. An unchanged result saves, refreshes and pushes nothing.
void update_settings(core::CoreState& state, const zv_core::Json& patch);
// The program's own switch of `enabled` (for a book being read), remembered so it can be
// taken back without touching the user's choice.
void set_enabled(core::CoreState& state, bool value);
// Minutes by the pages' number conversion, 1 to 1440; anything unreadable counts as 0 (1 min).
void snooze(core::CoreState& state, const zv_core::Json& minutes);
// Also the handler of the snooze's end.
void cancel_snooze(core::CoreState& state);
// The flying cards and the shortcuts follow the reading: a book that plays ends a snooze and
// switches the cards on; when reading starts or ends, the program's own switch is taken back
// and the shortcuts wanted change.
void follow_reading(core::CoreState& state, const zv_core::reader::CardsUpdate& update);
// The reader's notice (a book read to its end) on the overlay windows.
void show_notice(core::CoreState& state, std::string_view text);
// After a change of the bookshelf.
void refresh_after_change(core::CoreState& state);

void quit_app(core::CoreState& state);
void restart_app(core::CoreState& state, const std::optional<std::string>& view);
// From the shell's threads: the restart as a job for the core.
void post_restart(const ipc::Tx& tx, std::optional<std::string> view);

}  // namespace zorvane::conductor
