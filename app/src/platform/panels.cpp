#include "platform/panels.hpp"

#include "platform/shell.hpp"

#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cmath>

namespace zorvane::mac {

using shell::PanelEntry;

namespace {

struct QueueSource {
  GSource base;
  MainQueue* queue;
};

gboolean dispatch_queue(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  reinterpret_cast<QueueSource*>(source)->queue->drain_from_source();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_source_funcs{nullptr, nullptr, dispatch_queue, nullptr, nullptr, nullptr};

cairo_region_t* empty_region() {
  return cairo_region_create();
}

}  // namespace

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {
  source_ = g_source_new(&queue_source_funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->queue = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, "zorvane main-thread tasks");
  g_source_attach(source_, nullptr);
}

MainQueue::~MainQueue() {
  close();
  g_source_unref(source_);
}

bool MainQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  g_source_set_ready_time(source_, 0);
  return true;
}

void MainQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(tasks_);
  }
  g_source_destroy(source_);
  // Dropping the tasks here releases every caller still waiting for one of them.
}

void MainQueue::drain_from_source() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (Task& task : batch)
    with_exception_guard(task);
}

void log_guarded_failure(const std::exception* caught) {
  if (!caught) {
    zv_core::log::line("[mac] 系统接口出错");
    return;
  }
  zv_core::log::line(std::string("[mac] 系统接口出错：exception ") + caught->what());
}

namespace {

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

ScreenRect to_rect(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

bool looks_built_in(const char* model) {
  if (!model) return false;
  const std::string name(model);
  for (const char* prefix : {"eDP", "LVDS", "DSI"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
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

std::vector<DisplayInfo> read_displays() {
  std::vector<DisplayInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  if (!primary && count > 0) primary = gdk_display_get_monitor(display, 0);
  std::vector<GdkMonitor*> ordered;
  if (primary) ordered.push_back(primary);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i); monitor != primary)
      ordered.push_back(monitor);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  for (size_t index = 0; index < ordered.size(); ++index) {
    GdkMonitor* monitor = ordered[index];
    DisplayInfo info;
    GdkRectangle geometry, workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    info.frame = to_rect(geometry);
    info.visible_frame = to_rect(workarea);
    // The RandR output stays the same while the monitor is connected, as a display id should.
    for (int i = 0; i < count; ++i)
      if (gdk_display_get_monitor(display, i) == monitor && GDK_IS_X11_SCREEN(screen))
        info.display_number = static_cast<uint32_t>(gdk_x11_screen_get_monitor_output(screen, i));
    info.built_in = looks_built_in(gdk_monitor_get_model(monitor));
    info.primary = index == 0;
    out.push_back(info);
  }
  return out;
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
  run_on_main_thread(app.queue(), [&] { make_panel(app, label, {kCardLevel, false, true}); });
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

std::vector<DisplayInfo> list_displays(shell::App& app) {
  return run_on_main_thread(app.queue(), [] { return read_displays(); })
      .value_or(std::vector<DisplayInfo>{});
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

PointerProbe::PointerProbe() : display_(XOpenDisplay(nullptr)) {}

PointerProbe::~PointerProbe() {
  if (display_) XCloseDisplay(display_);
}

std::pair<double, double> PointerProbe::mouse_location() {
  if (!display_) return {0, 0};
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y,
                     &window_x, &window_y, &mask))
    return {0, 0};
  return {std::floor(static_cast<double>(root_x)), std::floor(static_cast<double>(root_y))};
}

double PointerProbe::idle_seconds() {
  if (!display_) return 0;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(display_, &event_base, &error_base)) return 0;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return 0;
  double seconds = 0;
  if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info))
    seconds = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  return seconds;
}

}  // namespace zorvane::mac
