#pragma once
// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/zorvane.desktop (under
// ~/.config when that variable is unset or not absolute), whose Exec line starts this program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zv_core/base/result.hpp"

namespace zorvane::login_item {

std::filesystem::path entry_path(const char* xdg_config_home, const char* home);
// From the environment.
std::filesystem::path entry_path();
// The running executable (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> own_executable();

// The program as one Exec argument: quoted, with the characters the Desktop Entry rules
// reserve escaped inside the quotes, "%" doubled, then escaped as a string value, so no path
// can change the command. Paths that are not UTF-8 cannot be written in an entry.
std::optional<std::string> exec_value(std::string_view program);
std::optional<std::string> entry_text(std::string_view program);

// A failure's message says what went wrong; its reason is empty.
zv_core::Result<void> register_entry(const std::filesystem::path& entry, std::string_view program);
// Removing an entry that does not exist succeeds.
zv_core::Result<void> unregister_entry(const std::filesystem::path& entry);
// The entry exists and its Exec line starts this program.
bool is_registered(const std::filesystem::path& entry, std::string_view program);
bool is_registered();

// Registers or unregisters this program; a failure is logged "[login-item] " and the error.
void apply(bool wanted);

}  // namespace zorvane::login_item
