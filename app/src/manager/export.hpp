#pragma once
// Deck export (the deck file and CSV, written where the user chooses in the save dialog), and
// the two small file requests of the manager: showing an exported file and opening the data
// folder. The core builds the text at once; the dialog and the write run on a worker thread.

#include <optional>
#include <string>
#include <string_view>

#include "ipc/channel.hpp"
#include "zv_core/vocab/library.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::manager {

using ipc::ReplySlot;

// {"app", "version", "name", "cards"} pretty with two blanks, no line break at the end.
std::string deck_file_text(const zv_core::library::Deck& deck);
// Byte-order mark, header, one line per card, every line ended by CR LF.
std::string deck_csv_text(const zv_core::library::Deck& deck);
// The deck's name with the nine characters file systems refuse made "_", and the extension.
std::string proposed_file_name(std::string_view deck_name, std::string_view extension);

}  // namespace zorvane::manager

namespace zorvane::manager {

// Answers later from the dialog's worker: {"saved": false}, {"saved": true, "path"}, or the
// write's error text. An unknown deck answers {"saved": false} at once.
void export_deck(core::CoreState& state, const std::string& deck_id, const std::string& format,
                 std::optional<ReplySlot> reply);
// Only an absolute path is shown; the file manager is never waited for.
void reveal_file(core::CoreState& state, const std::string& path);
// Makes the data folder when it is missing and opens it in the file manager.
void open_data_dir(core::CoreState& state);

}  // namespace zorvane::manager
