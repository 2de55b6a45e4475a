/*
 * Fills the set of callbacks through which the shell reaches the core. Most are plain functions of
 * other subsystems; start_core alone carries state, the gateway settings, which it adds to what
 * the shell supplies before the core's thread begins.
 */
#include "program/hooks.hpp"

#include <system_error>
#include <thread>

#include "books/import.hpp"
#include "conductor/quit.hpp"
#include "conductor/system_events.hpp"
#include "conductor/thread.hpp"
#include "conductor/window_events.hpp"
#include "core/state.hpp"
#include "display/tray_model.hpp"
#include "ipc/xlsx_reply.hpp"
#include "lookup/page.hpp"

namespace zorvane::program {

namespace {

// Returns nothing on success, or the system's message when no thread could be created. The thread
// is detached, so nobody joins it, and it owns all it was given by move.
std::optional<std::string> start_core_thread(CoreStart start,
                                             zv_core::ai_gateway::GatewayConfig gateway) {
  conductor::CoreStart core{std::move(start.tx),           std::move(start.rx),
                            std::move(start.data_folder),  std::move(start.args),
                            std::move(start.make_desktop), std::move(gateway),
                            std::move(start.folder_lock)};
  try {
    std::thread(conductor::run_core_thread, std::move(core)).detach();
    return std::nullopt;
  } catch (const std::system_error& error) {
    return error.what();
  }
}

}  // namespace

CoreHooks hooks(zv_core::ai_gateway::GatewayConfig gateway) {
  CoreHooks hooks;
  hooks.start_core = [gateway = std::move(gateway)](CoreStart start) {
    // Passes a copy of the captured gateway, so the hook still holds its settings after a call.
    return start_core_thread(std::move(start), gateway);
  };
  hooks.quit_app = conductor::quit_app;
  hooks.handle_menu_action = display::handle_menu_action;
  hooks.on_system_notification = conductor::on_system_notification;
  hooks.reopen_manager = conductor::reopen_manager;
  hooks.save_all_on_exit = conductor::save_all_on_exit;
  hooks.on_window_destroyed = conductor::on_window_destroyed;
  hooks.handle_page_ended = conductor::handle_page_ended;
  hooks.commands.post_page_message = lookup::post_page_message;
  hooks.commands.xlsx_reply = ipc::xlsx_reply;
  hooks.commands.import_book_job = books::import_book_job;
  hooks.commands.take_dropped_file = core::take_dropped_file;
  return hooks;
}

}  // namespace zorvane::program
