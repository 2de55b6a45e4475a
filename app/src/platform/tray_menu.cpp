#include "platform/tray_menu.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "display/shortcuts.hpp"

namespace zorvane::core {

namespace {

constexpr const char* kIdKey = "zv-menu-id";
constexpr uint8_t kRunningAlpha = 255;
constexpr uint8_t kIdleAlpha = 97;

struct Bar {
  int left, right, top, bottom;  // inclusive
};
constexpr Bar kBars[] = {{2, 19, 6, 11}, {13, 33, 15, 20}, {6, 21, 24, 29}};

bool is_corner(const Bar& bar, int x, int y) {
  return (x == bar.left || x == bar.right) && (y == bar.top || y == bar.bottom);
}

GdkModifierType gdk_modifiers(uint32_t modifiers) {
  int mask = 0;
  if (modifiers & kModShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & kModControl) mask |= GDK_CONTROL_MASK;
  if (modifiers & kModAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & kModSuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

void show_accelerator(GtkWidget* item, const std::optional<std::string>& accelerator) {
  if (!accelerator) return;
  const auto combination = normalize_accelerator(*accelerator);
  if (!combination) return;
  const guint key = gdk_keyval_from_name(combination->key.c_str());
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (key == GDK_KEY_VoidSymbol || !GTK_IS_ACCEL_LABEL(label)) return;
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, gdk_modifiers(combination->modifiers));
}

struct ClickTarget {
  MenuClick on_click;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  // A check item toggles itself when clicked; the next refresh shows the state's own truth.
  const std::string id = menu_item_id(GTK_WIDGET(item));
  if (!id.empty()) static_cast<ClickTarget*>(data)->on_click(id);
}

GtkWidget* make_item(const TrayItem& item, const std::shared_ptr<ClickTarget>& target,
                     std::optional<std::string>& error);

GtkWidget* fill_menu(const std::vector<TrayItem>& items, const std::shared_ptr<ClickTarget>& target,
                     std::optional<std::string>& error) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : items)
    if (GtkWidget* widget = make_item(item, target, error))
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  return menu;
}

void connect_click(GtkWidget* widget, const TrayItem& item,
                   const std::shared_ptr<ClickTarget>& target) {
  g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(item.id.c_str()), g_free);
  // Each item holds the target, so the closure lives as long as the last item of the menu.
  auto* held = new std::shared_ptr<ClickTarget>(target);
  g_signal_connect(widget, "activate", G_CALLBACK(on_activate), held->get());
  g_object_set_data_full(G_OBJECT(widget), "zv-click-target", held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<ClickTarget>*>(p); });
}

GtkWidget* make_item(const TrayItem& item, const std::shared_ptr<ClickTarget>& target,
                     std::optional<std::string>& error) {
  GtkWidget* widget = nullptr;
  switch (item.kind) {
    case TrayItem::Kind::separator:
      return gtk_separator_menu_item_new();
    case TrayItem::Kind::label:
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, FALSE);
      return widget;
    case TrayItem::Kind::normal:
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      break;
    case TrayItem::Kind::check:
      widget = gtk_check_menu_item_new_with_label(item.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      gtk_widget_set_sensitive(widget, item.enabled);
      break;
    case TrayItem::Kind::submenu:
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), fill_menu(item.children, target, error));
      gtk_widget_set_sensitive(widget, item.enabled);
      return widget;
  }
  if (item.id.empty()) error = "menu item without id: " + item.text;
  show_accelerator(widget, item.accelerator);
  connect_click(widget, item, target);
  return widget;
}

bool write_icon(const std::filesystem::path& folder, bool running) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::vector<uint8_t> pixels = tray_icon_pixels(running);
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconSize,
                               kTrayIconSize, kTrayIconSize * 4, nullptr, nullptr);
  const std::filesystem::path file = folder / (tray_icon_name(running) + ".png");
  const std::filesystem::path partial = folder / (tray_icon_name(running) + ".png.part");
  const bool saved = gdk_pixbuf_save(image, partial.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  if (!saved) return false;
  std::filesystem::rename(partial, file, ignored);
  return !ignored;
}

}  // namespace

std::vector<uint8_t> tray_icon_pixels(bool running) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kTrayIconSize) * kTrayIconSize * 4, 0);
  const uint8_t alpha = running ? kRunningAlpha : kIdleAlpha;
  for (const Bar& bar : kBars)
    for (int y = bar.top; y <= bar.bottom; ++y)
      for (int x = bar.left; x <= bar.right; ++x)
        if (!is_corner(bar, x, y))
          pixels[(static_cast<size_t>(y) * kTrayIconSize + x) * 4 + 3] = alpha;
  return pixels;
}

std::string tray_icon_name(bool running) {
  return running ? "zorvane-tray-running" : "zorvane-tray-idle";
}

BuiltMenu build_gtk_menu(const std::vector<TrayItem>& items, const MenuClick& on_click) {
  auto target = std::make_shared<ClickTarget>(ClickTarget{on_click});
  BuiltMenu built;
  built.menu = fill_menu(items, target, built.error);
  g_object_ref_sink(built.menu);
  if (built.error) {
    g_object_unref(built.menu);
    built.menu = nullptr;
  }
  return built;
}

std::string menu_item_id(GtkWidget* item) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  return id ? id : "";
}

TrayIcon::TrayIcon(std::filesystem::path icon_folder, GtkWidget* menu, bool running)
    : folder_(std::move(icon_folder)), menu_(menu) {
  indicator_ = app_indicator_new("main", tray_icon_name(running).c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator_, "Zorvane");
  app_indicator_set_icon_theme_path(indicator_, folder_.c_str());
  set_image(running);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

TrayIcon::~TrayIcon() {
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) g_object_unref(menu_);
}

bool TrayIcon::set_image(bool running) {
  if (!write_icon(folder_, running)) return false;
  app_indicator_set_icon_full(indicator_, tray_icon_name(running).c_str(), "Zorvane");
  return true;
}

void TrayIcon::set_menu(GtkWidget* menu) {
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
}

}  // namespace zorvane::core
