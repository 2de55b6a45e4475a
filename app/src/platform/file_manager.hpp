#pragma once
// Showing files and folders to the user: the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1) and the default application through GIO. A path is only
// ever handed over as a file URI, never run.

#include <filesystem>

#include "platform/main_queue.hpp"

namespace zorvane::shell {

inline constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
inline constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// Asks the file manager to show the file selected; without one on the bus, opens the folder
// that holds it. Returns at once; failures are not reported.
void reveal_in_file_manager(mac::MainQueue& queue, const std::filesystem::path& file);
// Opens the file or folder with the desktop's default application, without waiting.
void open_with_default_app(mac::MainQueue& queue, const std::filesystem::path& path);
// The user's Documents folder, or nothing when the desktop names none.
std::filesystem::path documents_folder();

}  // namespace zorvane::shell
