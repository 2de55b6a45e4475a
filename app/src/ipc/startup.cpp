/*
 * Runs the GTK main loop and turns what happens on the main thread into jobs for the core thread.
 * Registration triggers start-up, which builds the app and its wiring; the first activation then
 * starts the core and hands it the receiving end of the channel, while later activations only ask
 * for the manager. Window, menu, signal and system events each become one posted job that calls a
 * hook if it is set. After the loop ends, one last job saves, with a time limit on the wait.
 */
#include "ipc/startup.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "base/log.hpp"
#include "base/store.hpp"

namespace zorvane::lib {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

// An empty environment variable counts as unset, for the data folder and for the single-instance
// choice alike.
bool is_set(const char* value) {
  return value && *value;
}

}  // namespace

// The first usable source wins. With the working folder /work, a user_data of "data" gives
// /work/data; if that is unset and HOME is /home/a, the result is /home/a/.local/share/Zorvane.
// Without HOME the path stays relative.
std::filesystem::path resolve_data_folder(const char* user_data, const char* xdg_data_home,
                                          const char* home) {
  if (is_set(user_data)) {
    const std::filesystem::path value(user_data);
    if (user_data[0] == '/') return value;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    // If the working folder cannot be read, the relative path is kept as it is.
    return error ? value : here / value;
  }
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (is_set(xdg_data_home) && xdg_data_home[0] == '/')
    return std::filesystem::path(xdg_data_home) / "Zorvane";
  const std::filesystem::path base = is_set(home) ? std::filesystem::path(home) : "";
  return base / ".local" / "share" / "Zorvane";
}

// A run with its own data folder may stand beside other instances; without one, a second launch is
// handed to the first.
bool wants_single_instance(const char* user_data) {
  return !is_set(user_data);
}

// The flag matters only for the two signals that carry a boolean: PrepareForSleep with true means
// going to sleep, with false awake again. Other signals give nothing and are ignored.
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

// Both arguments are written as JSON, so quotes in the channel or payload cannot end the call
// early. The guard in front makes the script do nothing in a page without the bridge object.
std::string emit_script(const std::string& channel, const Json& payload) {
  std::string script = "window.__zv&&window.__zv.emit(";
  script += zv_core::store::to_compact(Json(channel));
  script += ",";
  script += zv_core::store::to_compact(payload);
  script += ")";
  // U+2028 and U+2029 end a line in older script grammars; escaped they are plain characters.
  std::string out;
  out.reserve(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    // Each separator is three UTF-8 bytes. The whole sequence is replaced by its six-character
    // escape; the extra step of 2 plus the loop's own 1 passes all three bytes. Near the end,
    // compare looks at fewer bytes and simply does not match.
    if (script.compare(i, 3, "\xE2\x80\xA8") == 0 || script.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += script[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += script[i];
  }
  return out;
}

void emit_to_window(shell::App& app, const std::string& label, const std::string& channel,
                    const Json& payload) {
  // The script is built on the calling thread, so the payload need not outlive this call. The app
  // is captured by reference and must still exist when the task runs.
  mac::post_to_main_thread(app.queue(), [&app, label, script = emit_script(channel, payload)] {
    app.eval_script(label, script);
  });
}

// The five system notifications: logind on the system bus, the screen saver on the session
// bus, and GDK's own signal for a change of monitors.
struct Wiring::Notices {
  struct Subscription {
    GDBusConnection* bus;
    guint id;
  };
  Wiring* owner = nullptr;
  std::vector<Subscription> subscriptions;
  GDBusConnection* system_bus = nullptr;
  GCancellable* cancel = g_cancellable_new();
  gulong monitors_handler = 0;
  GdkScreen* screen = nullptr;

  ~Notices() {
    // Cancelling comes first: a session query still under way then finishes with an error, and its
    // callback returns before touching this object.
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    // Each subscription holds its own reference to its bus, so the bus is still valid for the
    // unsubscribe and is released only afterwards.
    for (const Subscription& s : subscriptions) {
      g_dbus_connection_signal_unsubscribe(s.bus, s.id);
      g_object_unref(s.bus);
    }
    if (system_bus) g_object_unref(system_bus);
    if (screen && monitors_handler) g_signal_handler_disconnect(screen, monitors_handler);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* member, GVariant* parameters, gpointer data) {
    // Lock and Unlock carry no boolean, so the type is checked before unpacking and the flag stays
    // false for them.
    gboolean flag = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
      g_variant_get(parameters, "(b)", &flag);
    if (auto kind = notice_for_signal(interface, member, flag))
      static_cast<Notices*>(data)->owner->post_system_notice(*kind);
  }

  void subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                 const char* member, const char* path) {
    const guint id =
        g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    subscriptions.push_back({G_DBUS_CONNECTION(g_object_ref(bus)), id});
  }

  // Lock and Unlock are sent from the session's own object, whose path is known only from this
  // reply, so these two subscriptions start later than the others.
  static void on_session_path(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // also after a cancel, when `data` may be gone
    auto* self = static_cast<Notices*>(data);
    const gchar* path = nullptr;
    // The path is borrowed from the reply, not copied, so the reply is released only after both
    // subscriptions are made.
    g_variant_get(reply, "(&o)", &path);
    self->subscribe(self->system_bus, kLogindName, kLogindSession, "Lock", path);
    self->subscribe(self->system_bus, kLogindName, kLogindSession, "Unlock", path);
    g_variant_unref(reply);
  }

  static void on_monitors_changed(GdkScreen*, gpointer data) {
    static_cast<Notices*>(data)->owner->post_system_notice(SystemNotice::screens_changed);
  }

  // Each source is optional: without a session bus, system bus or screen, its notices are left out
  // and the rest still work.
  void start() {
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      subscribe(session, nullptr, kScreenSaver, "ActiveChanged", nullptr);
      g_object_unref(session);
    }
    system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (system_bus) {
      subscribe(system_bus, kLogindName, kLogindManager, "PrepareForSleep",
                "/org/freedesktop/login1");
      // Asynchronous, so a slow logind does not hold up the main thread; the call gives up after
      // 5000 ms.
      g_dbus_connection_call(
          system_bus, kLogindName, "/org/freedesktop/login1", kLogindManager, "GetSessionByPID",
          g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, cancel, on_session_path, this);
    }
    screen = gdk_screen_get_default();
    if (screen)
      monitors_handler =
          g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
  }
};

Wiring::Wiring(std::shared_ptr<shell::App> app, ipc::Tx tx, CoreHooks hooks)
    : app_(std::move(app)),
      tx_(std::move(tx)),
      hooks_(std::move(hooks)),
      commands_(std::make_shared<CommandContext>(CommandContext{tx_, hooks_.commands})) {
  shell::App* app_ptr = app_.get();
  auto commands = commands_;
  shell::ShellEvents events;
  // This handler uses the app pointer and its own reference to the command context; the three
  // below go through this object.
  events.invoke = [app_ptr, commands](shell::Invocation invocation, shell::Responder responder) {
    dispatch_command(*app_ptr, *commands, std::move(invocation), std::move(responder));
  };
  events.window_destroyed = [this](const std::string& label) { forward_window_event(label); };
  events.page_ended = [this](const std::string& label) { forward_process_exit(label); };
  events.menu_event = [this](const std::string& id) { forward_menu_event(id); };
  app_->set_events(std::move(events));
}

Wiring::~Wiring() {
  // The handlers capture this object, so they are removed before it goes.
  app_->set_events({});
}

void Wiring::watch_system_notices() {
  // A second subscription would post each notice twice.
  if (notices_) return;
  notices_ = std::make_unique<Notices>();
  // The owner must be set before anything is subscribed, because the callbacks post through it.
  notices_->owner = this;
  notices_->start();
}

void Wiring::finish(std::chrono::milliseconds limit) {
  // A closed queue answers "none" at once, so a core thread that asks the main thread for
  // something during its last job is never stuck behind this wait.
  app_->queue().close();
  std::promise<void> done;
  std::future<void> saved = done.get_future();
  // The hook receives the promise and may fulfil it after the job has returned. If there is no
  // hook, or the channel drops the job, the promise is destroyed, which makes the future ready and
  // ends the wait at once.
  tx_.post_job(ipc::Job(
      [hook = hooks_.save_all_on_exit, done = std::move(done)](core::CoreState& state) mutable {
        if (hook) hook(state, std::move(done));
      }));
  // The outcome is not looked at: when the limit passes, shutdown goes on without the save being
  // confirmed.
  saved.wait_for(limit);
}

void Wiring::forward_second_launch() {
  tx_.post_job(ipc::Job([hook = hooks_.reopen_manager](core::CoreState& state) {
    if (hook) hook(state);
  }));
}

void Wiring::post_system_notice(SystemNotice kind) {
  tx_.post_job(ipc::Job([hook = hooks_.on_system_notification,
                         kind = static_cast<uint8_t>(kind)](core::CoreState& state) {
    if (hook) hook(state, kind);
  }));
}

void Wiring::forward_menu_event(const std::string& id) {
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

namespace {

// Lives on the stack of run, and the GLib callbacks receive a pointer to it. It is filled by
// position there, so a change in the field order must be made in both places.
struct Program {
  CoreHooks hooks;
  std::optional<ipc::Rx> rx;
  ipc::Tx tx;
  std::vector<std::string> args;
  std::shared_ptr<shell::App> app;
  std::unique_ptr<Wiring> wiring;
  bool started = false;
  int status = 0;
  std::vector<guint> signal_sources;
};

// GLib calls this from the main loop, not inside the signal handler itself, so taking the
// channel's lock is allowed. Continuing keeps the source alive for a repeated signal and for its
// removal at the end.
gboolean on_quit_signal(gpointer data) {
  static_cast<Program*>(data)->wiring->post_quit();
  return G_SOURCE_CONTINUE;
}

// The set-up hook: runs once the loop has started.
std::optional<std::string> setup_app(Program& program) {
  const auto folder = resolve_data_folder(std::getenv("ZV_USER_DATA"), std::getenv("XDG_DATA_HOME"),
                                          std::getenv("HOME"));
  // Notices may arrive before the core runs; they wait in the queue.
  program.wiring->watch_system_notices();
  if (!program.hooks.start_core) return "no core to start";
  // The receiver is moved out here, so this can succeed only once per process; the started flag
  // sees to that.
  return program.hooks.start_core(
      CoreStart{program.app, program.tx, std::move(*program.rx), folder, program.args});
}

void on_startup(GApplication* application, gpointer data) {
  auto* program = static_cast<Program*>(data);
  program->app = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
  // Quitting only ends the loop; the saving happens in run afterwards. The exit code is not used:
  // the process returns the status kept in the program.
  program->app->set_exit_handler([application](int code) {
    g_application_quit(application);
    (void)code;
  });
  program->wiring = std::make_unique<Wiring>(program->app, program->tx, program->hooks);
  // The global-shortcut service; shortcuts themselves are bound at run time by the core.
  keybinder_init();
  for (int signal_number : {SIGTERM, SIGINT})
    program->signal_sources.push_back(g_unix_signal_add(signal_number, on_quit_signal, program));
  // The program lives on without windows (tray, shortcuts): only an explicit quit ends it.
  g_application_hold(application);
}

void on_activate(GApplication* application, gpointer data) {
  auto* program = static_cast<Program*>(data);
  if (program->started) {
    program->wiring->forward_second_launch();
    return;
  }
  // Set before the set-up, so a later activation never tries to start the core again, even after a
  // failure.
  program->started = true;
  if (auto error = setup_app(*program)) {
    std::cerr << "Zorvane 启动失败：" << *error << std::endl;
    program->status = 1;
    g_application_quit(application);
  }
}

}  // namespace

int run(int argc, char** argv, CoreHooks hooks) {
  // Global shortcuts, override-redirect panels and the pointer queries all need X11.
  setenv("GDK_BACKEND", "x11", 1);
  // A helper that has ended must give a write error, not end this process.
  std::signal(SIGPIPE, SIG_IGN);

  auto [tx, rx] = ipc::make_core_channel();
  Program program{std::move(hooks), std::move(rx), tx, {}, nullptr, nullptr, false, 0, {}};
  for (int i = 1; i < argc; ++i)
    program.args.emplace_back(argv[i]);

  // Checked here so that a missing display gives a message and status 1.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Zorvane 启动失败：无法连接显示器 (DISPLAY)" << std::endl;
    return 1;
  }
  const char* user_data = std::getenv("ZV_USER_DATA");
  const GApplicationFlags flags =
      wants_single_instance(user_data) ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  GtkApplication* application =
      gtk_application_new(shell::app_context().unique_name.c_str(), flags);
  // Connected before registering, because registration itself emits "startup" in the first
  // instance.
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &program);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &program);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::cerr << "Zorvane 启动失败：" << (error ? error->message : "") << std::endl;
    if (error) g_error_free(error);
    g_object_unref(application);
    return 1;
  }
  // Our own arguments are read above; GApplication would refuse the ones it does not know.
  // In a second launch the loop only hands "activate" to the running instance and returns.
  char* own_name[] = {argv[0], nullptr};
  g_application_run(G_APPLICATION(application), 1, own_name);
  g_object_unref(application);
  for (guint source : program.signal_sources)
    g_source_remove(source);
  // A second launch never got "startup", so it has no wiring and nothing to save.
  if (program.wiring) program.wiring->finish();
  return program.status;
}

}  // namespace zorvane::lib
