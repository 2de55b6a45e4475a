// The main program: the shell on the main thread, the core on its own thread.

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/quit.hpp"
#include "core/system_events.hpp"
#include "core/thread.hpp"
#include "display/overlay_events.hpp"
#include "display/overlay_windows.hpp"
#include "display/tray.hpp"
#include "ipc/startup.hpp"
#include "platform/application.hpp"

namespace {

using namespace zorvane;

std::optional<std::string> start_core_thread(lib::CoreStart start) {
  try {
    std::thread(core::run_core_thread, std::move(start)).detach();
    return std::nullopt;
  } catch (const std::system_error& error) {
    return error.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  lib::CoreHooks hooks;
  hooks.start_core = start_core_thread;
  hooks.quit_app = core::quit_app;
  hooks.handle_menu_action = core::handle_menu_action;
  hooks.on_system_notification = core::on_system_notification;
  hooks.reopen_manager = core::reopen_manager;
  hooks.save_all_on_exit = core::save_all_on_exit;
  hooks.on_window_destroyed = core::on_window_destroyed;
  hooks.handle_page_ended = overlay::handle_page_ended;
  const int status = lib::run(argc, argv, std::move(hooks));
  // The core thread is never joined: end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
