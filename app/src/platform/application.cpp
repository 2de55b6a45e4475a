#include "platform/application.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "desktop/context.hpp"
#include "platform/message_box.hpp"
#include "platform/shell.hpp"

namespace zorvane::shell {

namespace {

constexpr const char* kStartFailedTitle = "Zorvane 启动失败";

struct Run {
  ApplicationHooks hooks;
  bool started = false;
  int status = 0;
  std::vector<guint> signal_sources;
  GApplication* application = nullptr;
};

gboolean on_quit_signal(gpointer data) {
  auto* run = static_cast<Run*>(data);
  // Without a core to hand the quit to, the program has nothing left to save.
  if (run->status != 0) {
    g_application_quit(run->application);
  } else {
    run->hooks.quit_signal();
  }
  return G_SOURCE_CONTINUE;
}

// Told on standard error and in a dialog, for a program started from a menu has no terminal; the
// program ends once the dialog is answered.
void tell_start_failure(Run& run, const std::string& error) {
  std::cerr << kStartFailedTitle << "：" << error << std::endl;
  run.status = 1;
  GtkWidget* dialog = new_message_box(kStartFailedTitle, error, "好");
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(g_application_quit), run.application);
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

void on_activate(GApplication*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->started) {
    run->hooks.launched_again();
    return;
  }
  run->started = true;
  if (auto error = run->hooks.activated()) tell_start_failure(*run, *error);
}

}  // namespace

int run_application(char* program_path, bool single_instance, ApplicationHooks hooks) {
  // Global shortcuts, override-redirect panels and the pointer queries all need X11.
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Zorvane 启动失败：无法连接显示器 (DISPLAY)" << std::endl;
    return 1;
  }
  Run run{std::move(hooks), false, 0, {}, nullptr};
  const GApplicationFlags flags =
      single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  GtkApplication* application = gtk_application_new(app_context().unique_name.c_str(), flags);
  run.application = G_APPLICATION(application);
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
