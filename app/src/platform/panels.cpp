#include "platform/panels.hpp"

#include <gtk/gtk.h>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"
#include "zv_core/base/log.hpp"

namespace zorvane::mac {

using shell::PanelEntry;

namespace {

cairo_region_t* empty_region() {
  return cairo_region_create();
}

PanelEntry* find_panel(shell::App& app, const std::string& label) {
  for (PanelEntry& entry : app.panels())
    if (entry.label == label) return &entry;
  return nullptr;
}

// Override-redirect windows stack by the order they are raised: keep the higher levels on top.
void restack_panels(shell::App& app) {
  for (int level : {kOverlayLevel, kCardLevel})
    for (const PanelEntry& entry : app.panels())
      if (entry.style.level == level)
        if (GtkWidget* window = app.gtk_window(entry.label))
          if (gtk_widget_get_visible(window))
            if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_raise(gdk);
}

}  // namespace

void make_panel(shell::App& app, const std::string& label, PanelStyle style) {
  GtkWidget* window = app.gtk_window(label);
  if (!window) return;
  if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP) {
    zv_core::log::line("[window] 窗口类比预想的小，没法变成面板");
    return;
  }
  if (find_panel(app, label)) return;
  app.panels().push_back({label, style});
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  // The empty input shape lets every click fall through to the window below; GTK keeps it
  // across re-realization, unlike a shape set on the GdkWindow.
  if (style.ignores_mouse) {
    cairo_region_t* region = empty_region();
    gtk_widget_input_shape_combine_region(window, region);
    cairo_region_destroy(region);
  }
  restack_panels(app);
}

void set_window_frame(shell::App& app, const std::string& label, ScreenRect rect) {
  GtkWidget* window = app.gtk_window(label);
  if (!window) return;
  const int x = static_cast<int>(std::lround(rect.x));
  const int y = static_cast<int>(std::lround(rect.y));
  const int width = std::max(1, static_cast<int>(std::lround(rect.width)));
  const int height = std::max(1, static_cast<int>(std::lround(rect.height)));
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_window_resize(GTK_WINDOW(window), width, height);
  if (GdkWindow* gdk = gtk_widget_get_window(window))
    gdk_window_move_resize(gdk, x, y, width, height);
}

std::optional<ScreenRect> read_window_frame(shell::App& app, const std::string& label) {
  GtkWidget* window = app.gtk_window(label);
  if (!window) return std::nullopt;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  return ScreenRect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                    static_cast<double>(height)};
}

void make_card_panel(shell::App& app, const std::string& label) {
  run_on_main_thread(app.queue(), [&] { make_panel(app, label, {kCardLevel, false, true}); });
}

void make_overlay_panel(shell::App& app, const std::string& label, ScreenRect rect) {
  run_on_main_thread(app.queue(), [&] {
    make_panel(app, label, {kOverlayLevel, true, false});
    set_window_frame(app, label, rect);
  });
}

void make_lookup_panel(shell::App& app, const std::string& label) {
  run_on_main_thread(app.queue(), [&] {
    make_panel(app, label, {kCardLevel, false, true});
    // The page measures its content before the first placement shows the window; GTK sizes a
    // hidden toplevel only when it is realized, and an unsized view lays the text out one
    // character wide, so the popup would first show far too tall and then shrink under the
    // pointer on its way in.
    if (GtkWidget* window = app.gtk_window(label)) gtk_widget_realize(window);
  });
}

void post_lookup_panel(shell::App& app, const std::string& label) {
  post_to_main_thread(app.queue(), [&app, label] {
    make_panel(app, label, {kCardLevel, false, true});
  });
}

void place_window(shell::App& app, const std::string& label, ScreenRect rect) {
  run_on_main_thread(app.queue(), [&] { set_window_frame(app, label, rect); });
}

void place_and_raise_window(shell::App& app, const std::string& label, ScreenRect rect,
                            bool raise) {
  run_on_main_thread(app.queue(), [&] {
    set_window_frame(app, label, rect);
    if (!raise) return;
    if (GtkWidget* window = app.gtk_window(label)) {
      gtk_widget_show(window);
      if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_raise(gdk);
      restack_panels(app);
    }
  });
}

void hide_window(shell::App& app, const std::string& label) {
  run_on_main_thread(app.queue(), [&] {
    if (GtkWidget* window = app.gtk_window(label)) gtk_widget_hide(window);
  });
}

void present_window(shell::App& app, const std::string& label) {
  run_on_main_thread(app.queue(), [&] {
    if (GtkWidget* window = app.gtk_window(label)) {
      gtk_window_deiconify(GTK_WINDOW(window));
      gtk_window_present(GTK_WINDOW(window));
    }
  });
}

void close_panel_window(shell::App& app, const std::string& label) {
  run_on_main_thread(app.queue(), [&] {
    std::erase_if(app.panels(), [&](const PanelEntry& entry) { return entry.label == label; });
    app.destroy_window(label);
  });
}

void restore_all_panels(shell::App& app) {
  run_on_main_thread(app.queue(), [&] {
    for (const PanelEntry& entry : app.panels()) {
      GtkWidget* window = app.gtk_window(entry.label);
      if (window && entry.style.ignores_mouse)
        gtk_widget_input_shape_combine_region(window, nullptr);
    }
    app.panels().clear();
  });
}

std::optional<bool> is_dark_appearance(shell::App& app) {
  return run_on_main_thread(app.queue(), [] {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    const std::string name = theme ? theme : "";
    g_free(theme);
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
  });
}

std::optional<ScreenRect> get_window_frame(shell::App& app, const std::string& label) {
  return run_on_main_thread(app.queue(), [&] { return read_window_frame(app, label); })
      .value_or(std::nullopt);
}

std::optional<ScreenRect> visible_window_frame(shell::App& app, const std::string& label) {
  return run_on_main_thread(app.queue(),
                            [&]() -> std::optional<ScreenRect> {
                              GtkWidget* window = app.gtk_window(label);
                              if (!window || !gtk_widget_get_visible(window)) return std::nullopt;
                              return read_window_frame(app, label);
                            })
      .value_or(std::nullopt);
}

}  // namespace zorvane::mac
