#pragma once
// Native open and save dialogs. Called from a worker thread, which waits for the user's
// choice; the dialog itself lives on the main thread and never blocks it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace zorvane::shell {

struct FileDialogSpec {
  std::string title;
  std::string proposed_name;            // save dialogs only
  std::filesystem::path folder;         // where the dialog starts; empty for home
  std::string filter_name;              // e.g. "EPUB 电子书"
  std::vector<std::string> extensions;  // without dots: {"epub"}
  std::string parent_label;             // the window it belongs to, when it exists
  bool pick_folder = false;             // open dialogs: choose a folder instead of a file
};

// The chosen path, or nothing when the dialog was cancelled or could not be shown (also when
// the main thread no longer takes tasks). Never call these on the main thread: they wait for
// the user, and a dialog still open when the program ends leaves its caller waiting.
std::optional<std::filesystem::path> open_dialog(App& app, const FileDialogSpec& spec);
std::optional<std::filesystem::path> save_dialog(App& app, const FileDialogSpec& spec);

// Makes the view's file inputs open a native chooser as `spec` says, on the main thread, for
// as long as the view lives.
void use_file_picker(WebKitWebView* view, std::shared_ptr<const FileDialogSpec> spec);

}  // namespace zorvane::shell
