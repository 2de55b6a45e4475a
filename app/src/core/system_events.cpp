/*
 * Turns outside events into changes of the core state: system notifications suspend or resume the
 * card cycle, a screen change arms the overlay sync, and a book import opens a file dialog. The
 * dialog is waited for on a detached thread that works on copies and does not touch the state. It
 * posts a job, and the import then runs on the core thread.
 */
#include "core/system_events.hpp"

#include <optional>
#include <thread>

#include "base/log.hpp"
#include "books/reading.hpp"
#include "core/state.hpp"
#include "display/run_state.hpp"
#include "manager/window.hpp"
#include "platform/dialogs.hpp"
#include "platform/shell.hpp"

namespace zorvane::core {

namespace {

void finish_book_import(CoreState& state, const std::optional<std::filesystem::path>& file,
                        const BookImportResponder& responder) {
  // No file also stands for no app or no thread to show the dialog, so the caller gets an answer
  // in those cases too.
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

void on_system_notification(CoreState& state, uint8_t kind) {
  switch (kind) {
    case 0:
      state.screen_locked = true;
      break;
    case 1:
      state.screen_locked = false;
      break;
    case 2:
      state.system_asleep = true;
      break;
    case 3:
      state.system_asleep = false;
      break;
    case 4:
      on_screens_changed(state);
      return;
    default:
      return;
  }
  // Lock and sleep can overlap, and either one suspends. Lock, sleep, wake, unlock gives true,
  // true, true, false, so only the first and last steps get past the next line.
  const bool suspended = state.screen_locked || state.system_asleep;
  if (suspended == state.cycle.suspended) return;
  state.cycle.suspended = suspended;
  if (suspended) pause_reading(state, "away");
  apply_run_state(state);
}

void on_screens_changed(CoreState& state) {
  // Arming again moves the one deadline, so a run of screen changes leads to a single sync after
  // the last.
  timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::OverlaySync),
                    kOverlayResyncMs);
}

void reopen_manager(CoreState& state) {
  manager::open_window(state, std::nullopt);
}

void import_book_with_dialog(CoreState& state, BookImportResponder responder) {
  const std::shared_ptr<shell::App> app = state.app;
  if (!app) {
    finish_book_import(state, std::nullopt, responder);
    return;
  }
  // The dialog waits for the user, so it is waited for on a thread of its own; its answer comes
  // back to the core as a job.
  const bool started = [&] {
    try {
      // The responder is copied, not moved, so it can still answer below when the thread fails to
      // start.
      std::thread([app, tx = state.tx, spec = book_dialog_spec(), responder]() mutable {
        std::optional<std::filesystem::path> file = shell::open_dialog(*app, spec);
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
