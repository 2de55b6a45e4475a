#pragma once
// Native open and save dialogs. Called from a worker thread, which waits for the user's
// choice; the dialog itself lives on the main thread and never blocks it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/types.hpp"
#include "platform/shell.hpp"

namespace zorvane::shell {

// The chosen path, or nothing when the dialog was cancelled or could not be shown (also when
// the main thread no longer takes tasks). Never call these on the main thread: they wait for
// the user, and a dialog still open when the program ends leaves its caller waiting.
std::optional<std::filesystem::path> open_dialog(App& app, const FileDialogSpec& spec);
std::optional<std::filesystem::path> save_dialog(App& app, const FileDialogSpec& spec);

// Makes the view's file inputs open a native chooser as `spec` says, on the main thread, until
// the view goes or the returned handler is disconnected.
unsigned long use_file_picker(WebKitWebView* view, std::shared_ptr<const FileDialogSpec> spec);

}  // namespace zorvane::shell
