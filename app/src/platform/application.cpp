#include "platform/application.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "platform/context.hpp"

namespace zorvane::program {

namespace {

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

gboolean on_quit_signal(gpointer data) {
  static_cast<Program*>(data)->wiring->post_quit();
  return G_SOURCE_CONTINUE;
}

// The set-up hook: runs once the loop has started.
std::optional<std::string> setup_app(Program& program) {
  const auto folder = resolve_data_folder(std::getenv("ZV_USER_DATA"), std::getenv("XDG_DATA_HOME"),
                                          std::getenv("HOME"));
  program.wiring->watch_system_notices();
  if (!program.hooks.start_core) return "no core to start";
  return program.hooks.start_core(
      CoreStart{program.app, program.tx, std::move(*program.rx), folder, program.args});
}

void on_startup(GApplication* application, gpointer data) {
  auto* program = static_cast<Program*>(data);
  program->app = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
  program->app->set_exit_handler([application](int code) {
    g_application_quit(application);
    (void)code;
  });
  program->wiring = std::make_unique<Wiring>(program->app, program->tx, program->hooks);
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

  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Zorvane 启动失败：无法连接显示器 (DISPLAY)" << std::endl;
    return 1;
  }
  const char* user_data = std::getenv("ZV_USER_DATA");
  const GApplicationFlags flags =
      wants_single_instance(user_data) ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  GtkApplication* application =
      gtk_application_new(shell::app_context().unique_name.c_str(), flags);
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
  if (program.wiring) program.wiring->finish();
  return program.status;
}

}  // namespace zorvane::program
