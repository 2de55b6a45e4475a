#include "platform/message_box.hpp"

#include <gtk/gtk.h>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"

namespace zorvane::shell {

void show_message_box(App& app, const std::string& title, const std::string& text,
                      const std::string& button) {
  mac::post_to_main_thread(app.queue(),
                           [title, text, button] { new_message_box(title, text, button); });
}

GtkWidget* new_message_box(const std::string& title, const std::string& text,
                           const std::string& button) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
  return dialog;
}

}  // namespace zorvane::shell
