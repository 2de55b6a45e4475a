#pragma once
// The notices of what befell the user's data: told once in the tray and the manager, kept until
// the user has seen them in the manager. A notice of a file set aside outlasts a restart: the
// files set aside since the last dismissal are on disk, and the dismissal's time is kept in
// "notices.json" in the data folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "zv_core/base/store.hpp"

namespace zorvane::core {

struct CoreState;

// At start: the files set aside in the data folder since the user last dismissed the notices, and
// those the loads have set aside since the last call, each told once.
void tell_set_aside_files(CoreState& state);
// An inbox deck file with more cards than one deck takes: the cards after the first ones are
// not imported.
void tell_deck_cut(CoreState& state, std::string_view file_name);
// The user has seen the notices: the time is kept, so the next start tells only newer ones.
void dismiss_notices(CoreState& state);

// One line: the file, what the user now sees instead of its content, and where it is kept.
std::string set_aside_text(const zv_core::store::SetAsideFile& file, std::string_view kept_at);
// A path as the user reads it: under the home folder, written from "~".
std::string path_text(const std::filesystem::path& path, std::string_view home);
std::string deck_cut_text(std::string_view file_name);

}  // namespace zorvane::core
