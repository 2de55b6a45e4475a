#include "books/import_dialog.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "books/reading.hpp"
#include "core/state.hpp"
#include "platform/dialogs.hpp"

namespace zorvane::core {

namespace {

void finish_book_import(CoreState& state, const std::optional<std::filesystem::path>& file,
                        const BookImportResponder& responder) {
  if (!file) {
    zv_core::Json answer = zv_core::Json::object();
    answer["ok"] = false;
    answer["reason"] = "canceled";
    responder(std::move(answer));
    return;
  }
  responder(import_book_file(state, *file));
}

// Attached to the manager window when one exists when the dialog opens.
shell::FileDialogSpec book_dialog_spec() {
  shell::FileDialogSpec spec;
  spec.title = "导入 EPUB 电子书";
  spec.filter_name = "EPUB 电子书";
  spec.extensions = {"epub"};
  spec.parent_label = "manager";
  return spec;
}

}  // namespace

void import_book_with_dialog(CoreState& state, BookImportResponder responder) {
  const auto open_dialog = state.desktop.open_dialog;
  if (!open_dialog) {
    finish_book_import(state, std::nullopt, responder);
    return;
  }
  // The dialog waits for the user, so it is waited for on a thread of its own; its answer comes
  // back to the core as a job.
  const bool started = [&] {
    try {
      std::thread([open_dialog, tx = state.tx, spec = book_dialog_spec(), responder]() mutable {
        std::optional<std::filesystem::path> file = open_dialog(spec);
        tx.post_job(ipc::Job([file = std::move(file), responder](CoreState& core) {
          finish_book_import(core, file, responder);
        }));
      }).detach();
      return true;
    } catch (const std::system_error& error) {
      zv_core::log::line(std::string("[tray] ") + error.what());
      return false;
    }
  }();
  if (!started) finish_book_import(state, std::nullopt, responder);
}

}  // namespace zorvane::core
