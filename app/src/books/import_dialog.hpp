#pragma once
// The EPUB file dialog that the tray and the manager start: the user's choice is imported on
// the core thread and answered through the responder.

#include <functional>

#include "base/json.hpp"

namespace zorvane::core {

struct CoreState;

// Receives the import's answer; called on the core thread.
using BookImportResponder = std::function<void(zv_core::Json)>;
// Shows the dialog without holding up the core thread; the choice comes back as a job.
void import_book_with_dialog(CoreState& state, BookImportResponder responder);

}  // namespace zorvane::core
