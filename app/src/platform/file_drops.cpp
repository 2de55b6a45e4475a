#include "platform/file_drops.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace zorvane::shell {

namespace {

// WebKit asks for the drag's data as soon as the drag enters, to tell the page its types; the
// uri list it receives is read here too, so by the time of the drop it is known whether the drop
// is ours.
struct DropWatch {
  std::function<void(FileDrop)> on_drop;
  GdkDragContext* drag = nullptr;
  std::optional<std::filesystem::path> first_file;

  void watch(GdkDragContext* context, std::optional<std::filesystem::path> file) {
    if (drag) g_object_unref(drag);
    drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    first_file = std::move(file);
  }
  ~DropWatch() {
    if (drag) g_object_unref(drag);
  }
};

std::optional<std::filesystem::path> first_local_file(GtkSelectionData* selection) {
  gchar** uris = gtk_selection_data_get_uris(selection);
  std::optional<std::filesystem::path> path;
  if (uris && uris[0]) {
    if (gchar* name = g_filename_from_uri(uris[0], nullptr, nullptr)) {
      path = name;
      g_free(name);
    }
  }
  g_strfreev(uris);
  return path;
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                      guint, guint, gpointer data) {
  static const GdkAtom kUriList = gdk_atom_intern_static_string("text/uri-list");
  if (gtk_selection_data_get_target(selection) != kUriList ||
      gtk_selection_data_get_length(selection) < 0)
    return;
  // A link dragged within one of our pages keeps WebKit's own handling.
  const bool from_us = gtk_drag_get_source_widget(context) != nullptr;
  static_cast<DropWatch*>(data)->watch(context,
                                       from_us ? std::nullopt : first_local_file(selection));
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (context != watch->drag || !watch->first_file) return FALSE;
  FileDrop drop{std::move(*watch->first_file), x, y};
  watch->first_file.reset();
  gtk_drag_finish(context, TRUE, FALSE, time);
  watch->on_drop(std::move(drop));
  return TRUE;
}

}  // namespace

std::vector<unsigned long> take_file_drops(WebKitWebView* view,
                                           std::function<void(FileDrop)> on_drop) {
  auto* watch = new DropWatch;
  watch->on_drop = std::move(on_drop);
  // Connected before WebKit's own handlers run (they are the class's, run last), so a drop that
  // is ours never reaches the page as a link to open.
  // The watch is freed with the drop handler; a caller disconnects both at once.
  const gulong received =
      g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
  const gulong dropped = g_signal_connect_data(
      view, "drag-drop", G_CALLBACK(on_drag_drop), watch,
      [](gpointer data, GClosure*) { delete static_cast<DropWatch*>(data); }, GConnectFlags(0));
  return {received, dropped};
}

}  // namespace zorvane::shell
