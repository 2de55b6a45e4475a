#pragma once
// What the rest of a user's desktop hands to the program: a file dragged from a file manager's
// window, a path copied to the clipboard. Each keeps what it went through for the test to wait on
// (the test's main loop must turn for either to answer).

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <utility>

namespace zorvane::testing {

// A file manager's window, as far as a drag needs one: a small window showing one file, from
// which the pointer drags the file (offered as text/uri-list) to another program over XDND.
class FileDragSource {
 public:
  static constexpr const char* kTitle = "files to drag";

  FileDragSource(const std::filesystem::path& file, int x, int y)
      : uri_(g_filename_to_uri(file.c_str(), nullptr, nullptr)),
        window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_window_set_title(GTK_WINDOW(window_), kTitle);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    GtkWidget* icon = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(icon), gtk_label_new(file.filename().c_str()));
    gtk_widget_set_size_request(icon, kSize, kSize);
    gtk_container_add(GTK_CONTAINER(window_), icon);
    gtk_drag_source_set(icon, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(icon);
    g_signal_connect(icon, "drag-begin", G_CALLBACK(on_begin), this);
    g_signal_connect(icon, "drag-data-get", G_CALLBACK(on_data_get), this);
    g_signal_connect(icon, "drag-end", G_CALLBACK(on_end), this);
    gtk_widget_show_all(window_);
  }
  ~FileDragSource() {
    gtk_widget_destroy(window_);
    g_free(uri_);
  }
  FileDragSource(const FileDragSource&) = delete;
  FileDragSource& operator=(const FileDragSource&) = delete;

  static constexpr int kSize = 100;
  bool began() const { return began_; }
  // The window under the pointer has said it takes the file.
  bool accepted() const { return accepted_; }
  // The file was handed over and the drag is over.
  bool delivered() const { return delivered_ && ended_; }

 private:
  static void on_begin(GtkWidget*, GdkDragContext* context, gpointer data) {
    auto* self = static_cast<FileDragSource*>(data);
    self->began_ = true;
    g_signal_connect(context, "action-changed", G_CALLBACK(on_action), self);
  }
  static void on_action(GdkDragContext*, GdkDragAction action, gpointer data) {
    if (action & GDK_ACTION_COPY) static_cast<FileDragSource*>(data)->accepted_ = true;
  }
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                          gpointer data) {
    auto* self = static_cast<FileDragSource*>(data);
    gchar* uris[] = {self->uri_, nullptr};
    self->delivered_ = gtk_selection_data_set_uris(selection, uris);
  }
  static void on_end(GtkWidget*, GdkDragContext*, gpointer data) {
    static_cast<FileDragSource*>(data)->ended_ = true;
  }

  gchar* uri_;
  GtkWidget* window_;
  bool began_ = false;
  bool accepted_ = false;
  bool delivered_ = false;
  bool ended_ = false;
};

// Text copied to the clipboard, as from a terminal or an editor, until another is copied.
class CopiedText {
 public:
  explicit CopiedText(std::string text) : text_(std::move(text)) {
    static const GtkTargetEntry kText[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                           {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0}};
    gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kText, 2, on_get,
                                nullptr, this);
  }
  ~CopiedText() { gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)); }
  CopiedText(const CopiedText&) = delete;
  CopiedText& operator=(const CopiedText&) = delete;

  // How many times a program has pasted the text.
  int pasted() const { return pasted_; }

 private:
  static void on_get(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    auto* self = static_cast<CopiedText*>(data);
    gtk_selection_data_set_text(selection, self->text_.c_str(), -1);
    ++self->pasted_;
  }

  std::string text_;
  int pasted_ = 0;
};

}  // namespace zorvane::testing
