#pragma once
// The EPUB file dialog that the tray and the manager start: the user's choice is imported on
// the core thread and handed to the completion.

#include "books/import.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::books {

// What the dialog picks: an EPUB file, or a folder that holds an unpacked one (a file dialog
// cannot offer both at once).
enum class BookChoice { file, folder };

// Shows the dialog without holding up the core thread; the choice comes back as a job.
void import_book_with_dialog(core::CoreState& state, books::ImportCompletion completion,
                             BookChoice choice = BookChoice::file);

}  // namespace zorvane::books
