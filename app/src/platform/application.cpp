#include "platform/application.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "desktop/context.hpp"
#include "platform/shell.hpp"

namespace zorvane::shell {

namespace {

struct Run {
  ApplicationHooks hooks;
  bool started = false;
  int status = 0;
  std::vector<guint> signal_sources;
};

gboolean on_quit_signal(gpointer data) {
  static_cast<Run*>(data)->hooks.quit_signal();
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication* application, gpointer data) {
  auto* run = static_cast<Run*>(data);
  auto app = std::make_shared<App>(embedded_pages(), embedded_bridge());
  app->set_exit_handler([application](int code) {
    g_application_quit(application);
    (void)code;
  });
  run->hooks.started(std::move(app));
  for (int signal_number : {SIGTERM, SIGINT})
    run->signal_sources.push_back(g_unix_signal_add(signal_number, on_quit_signal, run));
  // The program lives on without windows (tray, shortcuts): only an explicit quit ends it.
  g_application_hold(application);
}

void on_activate(GApplication* application, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->started) {
    run->hooks.launched_again();
    return;
  }
  run->started = true;
  if (auto error = run->hooks.activated()) {
    std::cerr << "Zorvane 启动失败：" << *error << std::endl;
    run->status = 1;
    g_application_quit(application);
  }
}

}  // namespace

int run_application(char* program_path, bool single_instance, ApplicationHooks hooks) {
  // Global shortcuts, override-redirect panels and the pointer queries all need X11.
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Zorvane 启动失败：无法连接显示器 (DISPLAY)" << std::endl;
    return 1;
  }
  Run run{std::move(hooks), false, 0, {}};
  const GApplicationFlags flags =
      single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  GtkApplication* application = gtk_application_new(app_context().unique_name.c_str(), flags);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &run);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &run);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::cerr << "Zorvane 启动失败：" << (error ? error->message : "") << std::endl;
    if (error) g_error_free(error);
    g_object_unref(application);
    return 1;
  }
  // Our own arguments are read by the program; GApplication would refuse the ones it does not
  // know. In a second launch the loop only hands "activate" to the running instance and returns.
  char* own_name[] = {program_path, nullptr};
  g_application_run(G_APPLICATION(application), 1, own_name);
  g_object_unref(application);
  for (guint source : run.signal_sources)
    g_source_remove(source);
  return run.status;
}

}  // namespace zorvane::shell
