#include "books/import_dialog.hpp"

#include <optional>
#include <system_error>

#include "core/state.hpp"
#include "desktop/labels.hpp"
#include "desktop/types.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/threads.hpp"

namespace zorvane::books {

using core::CoreState;

namespace {

// Attached to the manager window when one exists when the dialog opens.
shell::FileDialogSpec book_dialog_spec(BookChoice choice) {
  shell::FileDialogSpec spec;
  spec.parent_label = desktop::kManagerLabel;
  if (choice == BookChoice::folder) {
    spec.title = "导入解压的 EPUB 文件夹";
    spec.pick_folder = true;
    return spec;
  }
  spec.title = "导入 EPUB 电子书";
  spec.filter_name = "EPUB 电子书";
  spec.extensions = {"epub"};
  return spec;
}

}  // namespace

void import_book_with_dialog(CoreState& state, books::ImportCompletion completion,
                             BookChoice choice) {
  const auto open_dialog = state.desktop.open_dialog;
  if (!open_dialog) {
    books::import_chosen_book(state, std::nullopt, completion);
    return;
  }
  // The dialog waits for the user, so it is waited for on a thread of its own; its answer comes
  // back to the core as a job.
  const bool started = zv_core::threads::start_detached(
      "book-dialog",
      [open_dialog, tx = state.tx, spec = book_dialog_spec(choice), completion]() mutable {
        std::optional<std::filesystem::path> file = open_dialog(spec);
        tx.post_job(ipc::Job([file = std::move(file), completion](CoreState& core) {
          books::import_chosen_book(core, file, completion);
        }));
      });
  if (!started) {
    zv_core::log::line("[tray] 开不了线程");
    books::import_chosen_book(state, std::nullopt, completion);
  }
}

}  // namespace zorvane::books
