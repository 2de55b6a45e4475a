#pragma once
// The notices of what befell the user's data: told once in the tray and the manager, kept until
// the user has seen them in the manager.

#include <filesystem>
#include <string>
#include <string_view>

#include "zv_core/base/store.hpp"

namespace zorvane::core {

struct CoreState;

// The files the data files' loads have set aside since the last call, each told once.
void tell_set_aside_files(CoreState& state);
// An inbox deck file with more cards than one deck takes: the cards after the first ones are
// not imported.
void tell_deck_cut(CoreState& state, std::string_view file_name);
// The user has seen the notices.
void dismiss_notices(CoreState& state);

// One line: the file, what the user now sees instead of its content, and where it is kept.
std::string set_aside_text(const zv_core::store::SetAsideFile& file, std::string_view kept_at);
// A path as the user reads it: under the home folder, written from "~".
std::string path_text(const std::filesystem::path& path, std::string_view home);
std::string deck_cut_text(std::string_view file_name);

}  // namespace zorvane::core
