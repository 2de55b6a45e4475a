#pragma once
// manager/: the manager window, its requests and the state snapshot its pages read. It stands
// on display/ and the folders below it.
//
// The manager window: opened on a view, or raised and told the view when it is open already;
// shown once its page has loaded; the files dropped on it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::shell {
struct FileDialogSpec;
struct FileDrop;
}  // namespace zorvane::shell

namespace zorvane::manager {

// Where the external lookup player serves its reader page, which the book page embeds.
inline constexpr const char* kPlayerOrigin = "http://localhost:5177";

// Builds the window when it is not open, keeping the view for the page to read once; nothing
// while quitting.
void open_window(core::CoreState& state, std::optional<std::string> view);
// The chooser the window's file input opens: the import dialog's title and file types.
std::shared_ptr<const shell::FileDialogSpec> import_file_picker();
// Keeps the dropped file for the page and tells the page its token, its name, whether it is a
// folder and where it was let go ("fileDropped").
void file_dropped(core::CoreState& state, const shell::FileDrop& drop);
// The window's own pages, blank frames and the player's reader page; nothing else.
bool filter_navigation(const std::string& url);
// The page is gone (window closed) or starting over (reload): a shortcut suspension that the
// settings page asked for while recording a combination would otherwise last until a restart.
void lift_shortcut_suspension(core::CoreState& state);

}  // namespace zorvane::manager
