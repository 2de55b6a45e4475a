#include "platform/dialogs.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>

namespace zorvane::shell {

namespace {

using Choice = std::optional<std::filesystem::path>;

constexpr const char* kOpenChooserKey = "zv-open-chooser";
constexpr const char* kParentKey = "zv-chooser-parent";

// A modal chooser holds GTK's grab, and GTK drops the window manager's close of any other
// window while it does: the user's close of the chooser's parent would do nothing. The close
// is seen here before GTK gets it: it cancels the parent's chooser, whose grab goes with it,
// and GTK then hands the close to the parent as any other.
void cancel_chooser_on_close(GdkEvent* event, gpointer) {
  gpointer parent = nullptr;
  if (event->type == GDK_DELETE && event->any.window)
    gdk_window_get_user_data(event->any.window, &parent);
  auto* dialog =
      parent ? static_cast<GtkNativeDialog*>(g_object_get_data(G_OBJECT(parent), kOpenChooserKey))
             : nullptr;
  if (dialog) {
    gtk_native_dialog_hide(dialog);
    g_signal_emit_by_name(dialog, "response", GTK_RESPONSE_DELETE_EVENT);
  }
  gtk_main_do_event(event);
}

// Shows the chooser; while it is open, a close of its parent cancels it first.
void show_chooser(GtkFileChooserNative* dialog, GtkWidget* parent) {
  static const bool watching =
      (gdk_event_handler_set(&cancel_chooser_on_close, nullptr, nullptr), true);
  if (watching && parent) {
    g_object_set_data(G_OBJECT(parent), kOpenChooserKey, dialog);
    // Held until the answer, which may come after the parent was destroyed.
    g_object_set_data_full(G_OBJECT(dialog), kParentKey, g_object_ref(parent), g_object_unref);
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// At the chooser's answer: a close of its parent is the parent's own again.
void forget_chooser(GtkNativeDialog* dialog) {
  auto* parent = g_object_get_data(G_OBJECT(dialog), kParentKey);
  if (!parent) return;
  g_object_set_data(G_OBJECT(parent), kOpenChooserKey, nullptr);
  g_object_set_data(G_OBJECT(dialog), kParentKey, nullptr);
}

struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<Choice> choice;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  forget_chooser(dialog);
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

// The spec's file types first; an open dialog also offers every file as a second choice, for
// files named without the usual ending.
void add_filters(GtkFileChooser* chooser, const FileDialogSpec& spec, GtkFileChooserAction action) {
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
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) return;
  GtkFileFilter* everything = gtk_file_filter_new();
  gtk_file_filter_set_name(everything, "所有文件");
  gtk_file_filter_add_pattern(everything, "*");
  gtk_file_chooser_add_filter(chooser, everything);
}

GtkFileChooserNative* new_chooser(const FileDialogSpec& spec, GtkWidget* parent,
                                  GtkFileChooserAction action) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      spec.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!spec.proposed_name.empty())
      gtk_file_chooser_set_current_name(chooser, spec.proposed_name.c_str());
  }
  // Without a folder GTK opens on its recent files, where each key typed before anything is
  // clicked goes to a widget that was never realized (a Gtk-CRITICAL for each); the home folder
  // is where choosers start in other programs.
  gtk_file_chooser_set_current_folder(chooser,
                                      spec.folder.empty() ? g_get_home_dir() : spec.folder.c_str());
  add_filters(chooser, spec, action);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  return dialog;
}

void on_page_file_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  forget_chooser(dialog);
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  gchar* file = response == GTK_RESPONSE_ACCEPT
                    ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                    : nullptr;
  if (file) {
    const gchar* files[] = {file, nullptr};
    webkit_file_chooser_request_select_files(request, files);
    g_free(file);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

// A page's file input: the request is answered with the chosen file, or cancelled.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer data) {
  const auto* spec = static_cast<const std::shared_ptr<const FileDialogSpec>*>(data);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* parent = gtk_widget_is_toplevel(toplevel) ? toplevel : nullptr;
  GtkFileChooserNative* dialog = new_chooser(**spec, parent, GTK_FILE_CHOOSER_ACTION_OPEN);
  g_object_ref(request);
  g_signal_connect(dialog, "response", G_CALLBACK(on_page_file_chosen), request);
  show_chooser(dialog, parent);
  return TRUE;
}

Choice run_dialog(App& app, const FileDialogSpec& spec, GtkFileChooserAction action) {
  auto shown = mac::run_on_main_thread(app.queue(), [&]() -> std::future<Choice> {
    GtkWidget* parent = app.gtk_window(spec.parent_label);
    GtkFileChooserNative* dialog = new_chooser(spec, parent, action);
    auto* pending = new PendingDialog{dialog, {}};
    std::future<Choice> choice = pending->choice.get_future();
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    show_chooser(dialog, parent);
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

unsigned long use_file_picker(WebKitWebView* view, std::shared_ptr<const FileDialogSpec> spec) {
  auto* held = new std::shared_ptr<const FileDialogSpec>(std::move(spec));
  return g_signal_connect_data(
      view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), held,
      [](gpointer data, GClosure*) {
        delete static_cast<std::shared_ptr<const FileDialogSpec>*>(data);
      },
      GConnectFlags(0));
}

}  // namespace zorvane::shell
