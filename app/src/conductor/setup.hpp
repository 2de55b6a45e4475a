#pragma once
// Core set-up, between building the core state and the first pass of the loop: the data files,
// menu, shortcuts, tray, inbox, iCloud Drive copy, the display's first state, the audio
// watcher and the manager window, in that order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

inline constexpr uint64_t kInboxPollMs = 20'000;

// Each step that fails logs or falls back, and the next one runs.
void set_up_core(core::CoreState& state, const std::vector<std::string>& args);

// Whether the manager window opens at start, and on which view.
struct StartWindow {
  bool open = false;
  std::optional<std::string> view;
  bool operator==(const StartWindow&) const = default;
};
// "--reopen-manager[=view]" wins over "--hidden"; without either the window stays closed when
// the program starts at login, except on the first run, which always opens on "welcome".
StartWindow decide_start_window(const std::vector<std::string>& args, bool launch_at_login,
                                bool first_run);
// "settings", "quiz", "book", or "book:" and a book id of ASCII letters, digits, "-" and "_".
bool is_known_view(std::string_view view);

// A pass over the inbox (set-up, watcher events, the 20-second poll); nothing before set-up has
// stored the folder. The files are read on a thread of their own and applied by a job; a pass
// asked for while one is reading runs once that one is applied.
void rescan_inbox(core::CoreState& state);

}  // namespace zorvane::conductor
