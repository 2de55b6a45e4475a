#pragma once
// program/: the program's start-up and wiring, above every other folder: it builds the shell,
// starts the core thread with the conductor's hooks, and answers the main thread's page commands.
//
// The program's entry and everything the main thread does around the shell's event loop: it
// creates the core channel, builds the shell, starts the core thread, and turns every outside
// event (a second launch, a closed window, an ended page process, a system notification, a
// quit signal, the end of the loop) into one job on the core channel.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ports.hpp"
#include "ipc/channel.hpp"
#include "platform/shell.hpp"
#include "platform/system_notices.hpp"
#include "program/page_commands.hpp"
#include "zv_core/base/folder_lock.hpp"

namespace zorvane::program {

using ipc::Rx;
using ipc::Tx;

// What the core thread receives when it starts.
struct CoreStart {
  std::shared_ptr<shell::App> app;
  ipc::Tx tx;
  ipc::Rx rx;
  std::filesystem::path data_folder;
  std::vector<std::string> args;  // after the program's own path
  // Makes the desktop's ports. Call it on the thread that uses them: the pointer and idle time
  // are read on that thread's own X connection.
  std::function<desktop::DesktopPorts()> make_desktop;
  // The data folder's lock, when it could be taken.
  std::shared_ptr<zv_core::folder_lock::FolderLock> folder_lock;
};

// Starts the thread "core" with the start-up values; an error text when it could not start.
using CoreStarter = std::function<std::optional<std::string>(CoreStart)>;

// The bodies of the jobs the shell posts; they belong to the core.
struct CoreHooks {
  CoreStarter start_core;
  std::function<void(core::CoreState&)> reopen_manager;
  std::function<void(core::CoreState&, uint8_t kind)> on_system_notification;
  std::function<void(core::CoreState&, const std::string& id)> handle_menu_action;
  std::function<void(core::CoreState&, const std::string& label)> on_window_destroyed;
  std::function<void(core::CoreState&, const std::string& label)> handle_page_ended;
  // Writes every pending data file, then fulfils the promise; dropping it also ends the wait.
  std::function<void(core::CoreState&, std::promise<void> done)> save_all_on_exit;
  // The orderly quit (SIGTERM, SIGINT).
  std::function<void(core::CoreState&)> quit_app;
  CommandHooks commands;
};

// The system notification kinds the core knows.
enum class SystemNotice : uint8_t {
  screen_locked = 0,
  screen_unlocked = 1,
  will_sleep = 2,
  did_wake = 3,
  screens_changed = 4,
};

// ZV_USER_DATA (absolute, or joined to the working folder) when set and not empty; otherwise
// "Zorvane" under $XDG_DATA_HOME, or under ~/.local/share when that is unset or relative.
std::filesystem::path resolve_data_folder(const char* user_data, const char* xdg_data_home,
                                          const char* home);
// The single-instance guard is wanted only without a data-folder override.
bool wants_single_instance(const char* user_data);

// Runs the program; returns the process's exit status.
int run(int argc, char** argv, CoreHooks hooks);

// A shell built around an existing App, without GtkApplication: what `run` wires up, minus
// the event loop, for tests and benchmarks that drive the main loop themselves.
class Wiring {
 public:
  Wiring(std::shared_ptr<shell::App> app, ipc::Tx tx, CoreHooks hooks);
  ~Wiring();
  Wiring(const Wiring&) = delete;
  Wiring& operator=(const Wiring&) = delete;

  // Subscribes the five system notifications.
  void watch_system_notices();
  // The exit event: closes the main-thread queue, posts the save job and waits at most 2 s.
  void finish(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

  void forward_second_launch();
  void post_system_notice(SystemNotice kind);
  void forward_menu_event(const std::string& id);
  void forward_window_event(const std::string& label);
  void forward_process_exit(const std::string& label);
  void post_quit();

 private:
  std::shared_ptr<shell::App> app_;
  ipc::Tx tx_;
  CoreHooks hooks_;
  std::shared_ptr<CommandContext> commands_;
  std::unique_ptr<shell::SystemNoticeWatch> notices_;
};

// Which system notice a D-Bus signal stands for (logind, ScreenSaver), if any.
std::optional<SystemNotice> notice_for_signal(std::string_view interface, std::string_view member,
                                              bool flag);

}  // namespace zorvane::program
