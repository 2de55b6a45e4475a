/*
 * Finds and locks the data folder, then joins the shell's event loop to the core thread. `run`
 * makes the core channel and gives the application loop its callbacks: `started` builds the
 * Wiring, `activated` locks the folder and starts the core, and the others post jobs. Wiring turns
 * each shell event into a job that carries its own copy of a hook, so the hook works on the
 * CoreState in the channel's receiver, not inside the shell's callback. `started` has to come
 * before `activated`, which uses the wiring, and `finish` follows once the loop has returned.
 */
#include "program/startup.hpp"

#include <csignal>
#include <cstdlib>

#include "platform/application.hpp"
#include "platform/desktop_ports.hpp"
#include "zv_core/base/folder_lock.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"

namespace zorvane::program {

namespace {

constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

// An empty variable counts as unset, so ZV_USER_DATA="" neither moves the data folder nor turns
// off the single-instance guard. The null test comes first because getenv gives null for an absent
// name.
bool is_set(const char* value) {
  return value && *value;
}

// Two programs on one data folder would apply each inbox deck twice, fail each other's saves and
// clear each other's files at start: the second one stops before it touches a file. A folder
// that cannot take a lock at all (its lock file cannot be made) is still used.
std::optional<std::string> lock_data_folder(
    const std::filesystem::path& folder, std::shared_ptr<zv_core::folder_lock::FolderLock>& held) {
  auto lock = zv_core::folder_lock::lock_folder(folder);
  if (lock) {
    held = std::make_shared<zv_core::folder_lock::FolderLock>(std::move(*lock));
    return std::nullopt;
  }
  // Only a lock held elsewhere gives a text, and that text makes the activation fail. The path is
  // cleaned first because a Linux path may hold bytes that are not UTF-8.
  if (lock.error().reason == zv_core::folder_lock::kHeld)
    return lock.error().message + "（" + zv_core::text::sanitize_utf8(folder.native()) + "）";
  // On this path `held` stays as it was, so the core is started with a null lock.
  zv_core::log::line("[store] 数据文件夹加不上锁：" + lock.error().message);
  return std::nullopt;
}

}  // namespace

std::filesystem::path resolve_data_folder(const char* user_data, const char* xdg_data_home,
                                          const char* home) {
  if (is_set(user_data)) {
    const std::filesystem::path value(user_data);
    if (user_data[0] == '/') return value;
    // The error_code overload reports failure without throwing; the relative value is then used as
    // it stands. Otherwise "data" started in /tmp becomes /tmp/data.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? value : here / value;
  }
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (is_set(xdg_data_home) && xdg_data_home[0] == '/')
    return std::filesystem::path(xdg_data_home) / "Zorvane";
  // HOME=/home/u gives /home/u/.local/share/Zorvane. Without HOME the base is empty and the result
  // is a relative path.
  const std::filesystem::path base = is_set(home) ? std::filesystem::path(home) : "";
  return base / ".local" / "share" / "Zorvane";
}

bool wants_single_instance(const char* user_data) {
  return !is_set(user_data);
}

// The flag matters only for the two signals that report both directions: PrepareForSleep is true
// before sleep and false after waking. Lock and Unlock ignore it, and a signal not listed here
// gives nothing, so the caller posts no job.
std::optional<SystemNotice> notice_for_signal(std::string_view interface, std::string_view member,
                                              bool flag) {
  if (interface == kLogindSession && member == "Lock") return SystemNotice::screen_locked;
  if (interface == kLogindSession && member == "Unlock") return SystemNotice::screen_unlocked;
  if (interface == kLogindManager && member == "PrepareForSleep")
    return flag ? SystemNotice::will_sleep : SystemNotice::did_wake;
  if (interface == kScreenSaver && member == "ActiveChanged")
    return flag ? SystemNotice::screen_locked : SystemNotice::screen_unlocked;
  return std::nullopt;
}

// The command context is built from the members `tx_` and `hooks_`, since the parameters have been
// moved from by then. This relies on `commands_` being declared after both in the class.
Wiring::Wiring(std::shared_ptr<shell::App> app, ipc::Tx tx, CoreHooks hooks)
    : app_(std::move(app)),
      tx_(std::move(tx)),
      hooks_(std::move(hooks)),
      commands_(std::make_shared<CommandContext>(CommandContext{tx_, hooks_.commands})) {
  // The App is given these events, so a shared_ptr to it inside them could keep it alive through
  // itself; a raw pointer avoids that.
  shell::App* app_ptr = app_.get();
  auto commands = commands_;
  shell::ShellEvents events;
  events.invoke = [app_ptr, commands](shell::Invocation invocation, shell::Responder responder) {
    dispatch_command(*app_ptr, *commands, std::move(invocation), std::move(responder));
  };
  // These three callbacks hold `this`, which is why the destructor has to replace the events
  // before the object goes.
  events.window_destroyed = [this](const std::string& label) { forward_window_event(label); };
  events.page_ended = [this](const std::string& label) { forward_process_exit(label); };
  events.menu_event = [this](const std::string& id) { forward_menu_event(id); };
  app_->set_events(std::move(events));
}

Wiring::~Wiring() {
  app_->set_events({});
}

void Wiring::watch_system_notices() {
  // A second call keeps the existing subscription, so one signal does not post two jobs.
  if (notices_) return;
  shell::NoticeCallbacks callbacks;
  callbacks.bus_signal = [this](std::string_view interface, std::string_view member, bool flag) {
    if (auto kind = notice_for_signal(interface, member, flag)) post_system_notice(*kind);
  };
  callbacks.screens_changed = [this] { post_system_notice(SystemNotice::screens_changed); };
  notices_ = std::make_unique<shell::SystemNoticeWatch>(std::move(callbacks));
}

void Wiring::finish(std::chrono::milliseconds limit) {
  // A closed queue answers "none" at once, so a core thread that asks the main thread for
  // something during its last job is never stuck behind this wait.
  app_->queue().close();
  std::promise<void> done;
  std::future<void> saved = done.get_future();
  // The promise moves into the job, which makes the lambda move-only and `mutable`. With no save
  // hook the promise is destroyed together with the job, and that ends the wait early instead of
  // using up the limit.
  tx_.post_job(ipc::Job(
      [hook = hooks_.save_all_on_exit, done = std::move(done)](core::CoreState& state) mutable {
        if (hook) hook(state, std::move(done));
      }));
  // The result is deliberately not read: `get` would throw when the promise was dropped, while
  // `wait_for` just returns.
  saved.wait_for(limit);
}

void Wiring::forward_second_launch() {
  tx_.post_job(ipc::Job([hook = hooks_.reopen_manager](core::CoreState& state) {
    if (hook) hook(state);
  }));
}

void Wiring::post_system_notice(SystemNotice kind) {
  // The hook takes the plain number, so will_sleep arrives as 2; the enum's values are therefore
  // part of the agreement with the core.
  tx_.post_job(ipc::Job([hook = hooks_.on_system_notification,
                         kind = static_cast<uint8_t>(kind)](core::CoreState& state) {
    if (hook) hook(state, kind);
  }));
}

void Wiring::forward_menu_event(const std::string& id) {
  // The id is copied into the job because the reference need not outlive this call, and the job
  // may run later.
  tx_.post_job(ipc::Job([hook = hooks_.handle_menu_action, id](core::CoreState& state) {
    if (hook) hook(state, id);
  }));
}

void Wiring::forward_window_event(const std::string& label) {
  tx_.post_job(ipc::Job([hook = hooks_.on_window_destroyed, label](core::CoreState& state) {
    if (hook) hook(state, label);
  }));
}

void Wiring::forward_process_exit(const std::string& label) {
  tx_.post_job(ipc::Job([hook = hooks_.handle_page_ended, label](core::CoreState& state) {
    if (hook) hook(state, label);
  }));
}

void Wiring::post_quit() {
  tx_.post_job(ipc::Job([hook = hooks_.quit_app](core::CoreState& state) {
    if (hook) hook(state);
  }));
}

int run(int argc, char** argv, CoreHooks hooks) {
  // A helper that has ended must give a write error, not end this process.
  std::signal(SIGPIPE, SIG_IGN);

  auto [tx, rx] = ipc::make_core_channel();
  std::optional<ipc::Rx> waiting_rx(std::move(rx));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  std::shared_ptr<shell::App> app;
  std::unique_ptr<Wiring> wiring;

  shell::ApplicationHooks application;
  application.started = [&](std::shared_ptr<shell::App> made) {
    app = std::move(made);
    // The wiring gets copies of `tx` and `hooks`, as `activated` still needs both to start the
    // core.
    wiring = std::make_unique<Wiring>(app, tx, hooks);
  };
  // Held here for the life of the process; the core holds it too, and takes it anew where it
  // writes the folder again.
  std::shared_ptr<zv_core::folder_lock::FolderLock> folder_lock;
  bool core_started = false;
  application.activated = [&]() -> std::optional<std::string> {
    const auto folder = resolve_data_folder(std::getenv("ZV_USER_DATA"),
                                            std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    // The lock comes before the subscriptions and the core, so a refused start returns its text
    // with neither of them begun.
    if (auto refused = lock_data_folder(folder, folder_lock)) return refused;
    wiring->watch_system_notices();
    if (!hooks.start_core) return "no core to start";
    auto failure =
        hooks.start_core(CoreStart{app, tx, std::move(*waiting_rx), folder, args,
                                   [app] { return shell::desktop_ports(app); }, folder_lock});
    // An empty failure means the core runs. The flag later decides whether `finish` has a core to
    // wait for.
    core_started = !failure;
    return failure;
  };
  application.launched_again = [&] { wiring->forward_second_launch(); };
  application.quit_signal = [&] { wiring->post_quit(); };
  // The callbacks refer to this function's locals, so the loop has to run inside this call while
  // those locals are alive.
  const int status = shell::run_application(
      argv[0], wants_single_instance(std::getenv("ZV_USER_DATA")), std::move(application));
  // Only a core that started has files to write at the end.
  if (wiring && core_started) wiring->finish();
  return status;
}

}  // namespace zorvane::program
