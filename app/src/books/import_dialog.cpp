#include "books/import_dialog.hpp"

#include <optional>
#include <system_error>

#include "core/state.hpp"
#include "desktop/types.hpp"
#include "manager/window.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/threads.hpp"

namespace zorvane::books {

using core::CoreState;

namespace {

using zv_core::Json;

// Attached to the manager window when one exists when the dialog opens.
shell::FileDialogSpec book_dialog_spec(BookChoice choice) {
  shell::FileDialogSpec spec;
  spec.parent_label = "manager";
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

const Json& field(const Json& object, const char* key) {
  static const Json kNull;
  const Json* value = zv_core::js::member(object, key);
  return value ? *value : kNull;
}

}  // namespace

void import_book_with_dialog(CoreState& state, ipc::ImportCompletion completion,
                             BookChoice choice) {
  const auto open_dialog = state.desktop.open_dialog;
  if (!open_dialog) {
    ipc::import_chosen_book(state, std::nullopt, completion);
    return;
  }
  // The dialog waits for the user, so it is waited for on a thread of its own; its answer comes
  // back to the core as a job.
  const bool started = zv_core::threads::start_detached(
      "book-dialog",
      [open_dialog, tx = state.tx, spec = book_dialog_spec(choice), completion]() mutable {
        std::optional<std::filesystem::path> file = open_dialog(spec);
        tx.post_job(ipc::Job([file = std::move(file), completion](CoreState& core) {
          ipc::import_chosen_book(core, file, completion);
        }));
      });
  if (!started) {
    zv_core::log::line("[tray] 开不了线程");
    ipc::import_chosen_book(state, std::nullopt, completion);
  }
}

void after_tray_import(CoreState& state, const Json& result) {
  if (field(result, "reason") == Json("canceled")) return;
  if (field(result, "ok") == Json(true)) {
    const Json& id = field(result, "id");
    manager::open_window(state, "book:" + (id.is_string() ? id.get<std::string>() : ""));
    return;
  }
  const Json& message = field(result, "message");
  if (state.desktop.show_message)
    state.desktop.show_message("这本书导入不了",
                               message.is_string() ? message.get<std::string>() : "", "好");
}

}  // namespace zorvane::books
