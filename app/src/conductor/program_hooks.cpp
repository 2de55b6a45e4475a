/*
 * Fills the table of functions through which the shell starts the core thread, hands over its
 * events and has page commands answered; the core thread itself is started here and left detached.
 */
#include "conductor/program_hooks.hpp"

#include <system_error>
#include <thread>

#include "books/import.hpp"
#include "conductor/quit.hpp"
#include "conductor/system_events.hpp"
#include "conductor/thread.hpp"
#include "conductor/window_events.hpp"
#include "core/state.hpp"
#include "display/tray.hpp"
#include "ipc/xlsx_reply.hpp"
#include "lookup/page.hpp"

namespace zorvane::conductor {

namespace {

// No value means the thread is running. std::thread throws std::system_error when the system
// cannot start one; its text is returned so that the failure reaches the caller as a value, not an
// exception.
std::optional<std::string> start_core_thread(ipc::CoreStart start) {
  try {
    std::thread(run_core_thread, std::move(start)).detach();
    return std::nullopt;
  } catch (const std::system_error& error) {
    return error.what();
  }
}

}  // namespace

ipc::CoreHooks program_hooks() {
  ipc::CoreHooks hooks;
  hooks.start_core = start_core_thread;
  hooks.quit_app = quit_app;
  hooks.handle_menu_action = display::handle_menu_action;
  hooks.on_system_notification = on_system_notification;
  hooks.reopen_manager = reopen_manager;
  hooks.save_all_on_exit = save_all_on_exit;
  hooks.on_window_destroyed = on_window_destroyed;
  hooks.handle_page_ended = handle_page_ended;
  hooks.commands.post_page_message = lookup::post_page_message;
  hooks.commands.xlsx_reply = ipc::xlsx_reply;
  hooks.commands.import_book_job = ipc::import_book_job;
  hooks.commands.take_dropped_file = core::take_dropped_file;
  return hooks;
}

}  // namespace zorvane::conductor
