#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace zorvane::shell {

namespace {

using Choice = std::optional<std::filesystem::path>;

struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<Choice> choice;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Choice chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  pending->choice.set_value(std::move(chosen));
  g_object_unref(dialog);
}

void add_filter(GtkFileChooser* chooser, const FileDialogSpec& spec) {
  if (spec.extensions.empty()) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, spec.filter_name.c_str());
  for (const std::string& extension : spec.extensions) {
    // Upper and lower case both match, as users name files either way.
    std::string pattern = "*.";
    for (char c : extension)
      pattern += g_ascii_isalpha(c)
                     ? std::string("[") + g_ascii_tolower(c) + g_ascii_toupper(c) + "]"
                     : std::string(1, c);
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter);
}

Choice run_dialog(App& app, const FileDialogSpec& spec, GtkFileChooserAction action) {
  auto shown = mac::run_on_main_thread(app.queue(), [&]() -> std::future<Choice> {
    GtkWidget* parent = app.gtk_window(spec.parent_label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        spec.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!spec.proposed_name.empty())
        gtk_file_chooser_set_current_name(chooser, spec.proposed_name.c_str());
    }
    if (!spec.folder.empty()) gtk_file_chooser_set_current_folder(chooser, spec.folder.c_str());
    add_filter(chooser, spec);
    auto* pending = new PendingDialog{dialog, {}};
    std::future<Choice> choice = pending->choice.get_future();
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return choice;
  });
  if (!shown) return std::nullopt;
  return shown->get();
}

}  // namespace

std::optional<std::filesystem::path> open_dialog(App& app, const FileDialogSpec& spec) {
  return run_dialog(
      app, spec,
      spec.pick_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
}

std::optional<std::filesystem::path> save_dialog(App& app, const FileDialogSpec& spec) {
  return run_dialog(app, spec, GTK_FILE_CHOOSER_ACTION_SAVE);
}

}  // namespace zorvane::shell
