#pragma once
// The two roads of a book onto the shelf: bytes uploaded by the manager page, and a file or
// unpacked folder chosen in the dialog. The book is read on a thread of its own; both roads end
// on the core thread with one import result. And the road off it, a deletion.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::books {

using ipc::ReplySlot;

// What became of a chosen book: nothing when the choice was cancelled, else the shelf's outcome.
using ChosenImport = std::optional<zv_core::bookshelf::ImportOutcome>;
using ImportCompletion = std::function<void(core::CoreState& state, const ChosenImport& result)>;

// The answer a page gets for a chosen book: the import's result, or "canceled".
zv_core::Json chosen_import_json(const ChosenImport& result);

// An upload of the page command import_book; answers through the slot once the book is read.
void import_book_job(core::CoreState& state, std::string name, std::optional<std::string> upload,
                     std::optional<ReplySlot> reply);
// The dialog's choice, or nothing when it was cancelled; calls the completion once, at once
// for a cancel and otherwise once the book is read.
void import_chosen_book(core::CoreState& state, std::optional<std::filesystem::path> path,
                        const ImportCompletion& completion);
// Takes the book off the shelf, false when no book has the id. It answers once books.json without
// the book is on disk, and only then removes its text, so a kill at any moment leaves the book
// whole or gone.
bool delete_shelved_book(core::CoreState& state, const std::string& id);

}  // namespace zorvane::books
