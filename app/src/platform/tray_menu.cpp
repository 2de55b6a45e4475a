#include "platform/tray_menu.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "desktop/keys.hpp"
#include "platform/key_grabs.hpp"
#include "zv_core/base/log.hpp"

namespace zorvane::shell {

namespace {

constexpr const char* kIdKey = "zv-menu-id";
constexpr const char* kAcceleratorKey = "zv-menu-accelerator";
constexpr const char* kGroupKey = "zv-accel-group";
constexpr const char* kShownKey = "zv-menu-shown-key";
constexpr uint8_t kRunningAlpha = 255;
constexpr uint8_t kIdleAlpha = 97;
// A tray host needs a moment to answer the indicator's registration; past this, the indicator
// is taken to have missed the host (see TrayIcon::check_registration_soon).
constexpr guint kRegistrationGraceSeconds = 5;
constexpr int kIndicatorRebuilds = 3;

struct Bar {
  int left, right, top, bottom;  // inclusive
};
constexpr Bar kBars[] = {{2, 19, 6, 11}, {13, 33, 15, 20}, {6, 21, 24, 29}};

bool is_corner(const Bar& bar, int x, int y) {
  return (x == bar.left || x == bar.right) && (y == bar.top || y == bar.bottom);
}

GdkModifierType gdk_modifiers(uint32_t modifiers) {
  int mask = 0;
  if (modifiers & desktop::kModShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & desktop::kModControl) mask |= GDK_CONTROL_MASK;
  if (modifiers & desktop::kModAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & desktop::kModSuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

// The key goes into the menu's accelerator group as well as onto the label: tray hosts read an
// item's shortcut from the group, not from the label. It is what the user's layout types at the
// setting's place, so the item shows anew when the layout changes.
void show_accelerator(GtkWidget* item, GtkAccelGroup* keys,
                      const std::optional<std::string>& accelerator) {
  const auto combination =
      accelerator ? desktop::normalize_accelerator(*accelerator) : std::nullopt;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (!combination || !GTK_IS_ACCEL_LABEL(label)) return;
  const guint key = shell::key_symbol_at(combination->key);
  const guint shown = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kShownKey));
  if (key == shown) return;
  const GdkModifierType modifiers = gdk_modifiers(combination->modifiers);
  if (shown != 0 && gtk_accelerator_valid(shown, modifiers))
    gtk_widget_remove_accelerator(item, keys, shown, modifiers);
  g_object_set_data(G_OBJECT(item), kShownKey, GUINT_TO_POINTER(key));
  if (key != 0 && gtk_accelerator_valid(key, modifiers))
    gtk_widget_add_accelerator(item, "activate", keys, key, modifiers, GTK_ACCEL_VISIBLE);
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
}

struct ClickTarget {
  MenuClick on_click;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  // A check item toggles itself when clicked; the next refresh shows the state's own truth.
  const std::string id = menu_item_id(GTK_WIDGET(item));
  if (!id.empty()) static_cast<ClickTarget*>(data)->on_click(id);
}

// What every item of one menu tree shares while it is built.
struct MenuParts {
  std::shared_ptr<ClickTarget> target;
  GtkAccelGroup* keys = nullptr;
  std::optional<std::string> error;
};

GtkWidget* make_item(const display::TrayItem& item, MenuParts& parts);

void append_items(GtkWidget* menu, const std::vector<display::TrayItem>& items, MenuParts& parts) {
  for (const display::TrayItem& item : items)
    if (GtkWidget* widget = make_item(item, parts)) {
      // Tray hosts see only shown widgets: the indicator exports each item with its visibility.
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
}

GtkWidget* fill_menu(const std::vector<display::TrayItem>& items, MenuParts& parts) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), parts.keys);
  // A destroyed menu lets go of its group before its items, whose labels then take their
  // handlers off the group: the menu holds it until it is finalized, after the items are gone.
  g_object_set_data_full(G_OBJECT(menu), kGroupKey, g_object_ref(parts.keys), g_object_unref);
  append_items(menu, items, parts);
  return menu;
}

void connect_click(GtkWidget* widget, const display::TrayItem& item,
                   const std::shared_ptr<ClickTarget>& target) {
  g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(item.id.c_str()), g_free);
  // Each item holds the target, so the closure lives as long as the last item of the menu.
  auto* held = new std::shared_ptr<ClickTarget>(target);
  g_signal_connect(widget, "activate", G_CALLBACK(on_activate), held->get());
  g_object_set_data_full(G_OBJECT(widget), "zv-click-target", held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<ClickTarget>*>(p); });
}

GtkWidget* make_item(const display::TrayItem& item, MenuParts& parts) {
  GtkWidget* widget = nullptr;
  switch (item.kind) {
    case display::TrayItem::Kind::separator:
      return gtk_separator_menu_item_new();
    case display::TrayItem::Kind::label:
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, FALSE);
      return widget;
    case display::TrayItem::Kind::normal:
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      break;
    case display::TrayItem::Kind::check:
      widget = gtk_check_menu_item_new_with_label(item.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      gtk_widget_set_sensitive(widget, item.enabled);
      break;
    case display::TrayItem::Kind::submenu:
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), fill_menu(item.children, parts));
      gtk_widget_set_sensitive(widget, item.enabled);
      return widget;
  }
  if (item.id.empty()) parts.error = "menu item without id: " + item.text;
  g_object_set_data_full(G_OBJECT(widget), kAcceleratorKey,
                         g_strdup(item.accelerator.value_or("").c_str()), g_free);
  show_accelerator(widget, parts.keys, item.accelerator);
  connect_click(widget, item, parts.target);
  return widget;
}

GtkWidget* submenu_of(GtkWidget* widget) {
  return GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) : nullptr;
}

bool menu_has_shape(GtkWidget* menu, const std::vector<display::TrayItem>& items);

// The kind, the id, the key and the submenu's shape: what only a new menu can change.
bool item_has_shape(GtkWidget* widget, const display::TrayItem& item) {
  const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(widget);
  const bool check = GTK_IS_CHECK_MENU_ITEM(widget);
  GtkWidget* submenu = submenu_of(widget);
  const auto* accelerator =
      static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kAcceleratorKey));
  const bool same_click =
      !item.id.empty() && menu_item_id(widget) == item.id &&
      std::string_view(accelerator ? accelerator : "") == item.accelerator.value_or("");
  switch (item.kind) {
    case display::TrayItem::Kind::separator:
      return separator;
    case display::TrayItem::Kind::label:
      return !separator && !check && !submenu && menu_item_id(widget).empty();
    case display::TrayItem::Kind::normal:
      return !separator && !check && !submenu && same_click;
    case display::TrayItem::Kind::check:
      return check && same_click;
    case display::TrayItem::Kind::submenu:
      return submenu && menu_has_shape(submenu, item.children);
  }
  return false;
}

bool menu_has_shape(GtkWidget* menu, const std::vector<display::TrayItem>& items) {
  const std::vector<GtkWidget*> widgets = menu_children(menu);
  if (widgets.size() != items.size()) return false;
  for (size_t i = 0; i < items.size(); ++i)
    if (!item_has_shape(widgets[i], items[i])) return false;
  return true;
}

// Only what differs is set: each change is a message to the tray host.
void show_item_state(GtkWidget* widget, GtkAccelGroup* keys, const display::TrayItem& item) {
  if (item.kind == display::TrayItem::Kind::separator) return;
  show_accelerator(widget, keys, item.accelerator);
  const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
  if (!text || item.text != text) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text.c_str());
  if (item.kind == display::TrayItem::Kind::check) {
    auto* check = GTK_CHECK_MENU_ITEM(widget);
    // GTK sets a check item by activating it, as a click would: our click handler must not
    // hear it.
    if (static_cast<bool>(gtk_check_menu_item_get_active(check)) != item.checked) {
      const auto handler = reinterpret_cast<gpointer>(on_activate);
      g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, handler, nullptr);
      gtk_check_menu_item_set_active(check, item.checked);
      g_signal_handlers_unblock_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, handler,
                                        nullptr);
    }
  }
  if ((item.kind == display::TrayItem::Kind::check ||
       item.kind == display::TrayItem::Kind::submenu) &&
      static_cast<bool>(gtk_widget_get_sensitive(widget)) != item.enabled)
    gtk_widget_set_sensitive(widget, item.enabled);
}

void show_menu_state(GtkWidget* menu, const std::vector<display::TrayItem>& items) {
  const std::vector<GtkWidget*> widgets = menu_children(menu);
  auto* keys = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(menu), kGroupKey));
  for (size_t i = 0; i < items.size(); ++i) {
    show_item_state(widgets[i], keys, items[i]);
    if (GtkWidget* submenu = submenu_of(widgets[i])) show_menu_state(submenu, items[i].children);
  }
}

bool write_icon(const std::filesystem::path& folder, bool running) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path file = folder / (tray_symbolic_name(running) + ".svg");
  const std::filesystem::path partial = folder / (tray_symbolic_name(running) + ".svg.part");
  const std::string text = tray_icon_svg(running);
  if (!g_file_set_contents(partial.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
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

std::string tray_symbolic_name(bool running) {
  return tray_icon_name(running) + "-symbolic";
}

std::string tray_icon_svg(bool running) {
  // GTK-based panels recolour a symbolic icon's shapes with the panel's text colour; KDE does
  // the same for the ColorScheme-Text class. A host that does neither shows the mid grey.
  std::string out =
      "<svg xmlns='http://www.w3.org/2000/svg' width='36' height='36' viewBox='0 0 36 36'>"
      "<style>.ColorScheme-Text{color:#bebebe}</style><g class='ColorScheme-Text' "
      "fill='currentColor' fill-opacity='" +
      std::string(running ? "1" : "0.38") + "'>";
  for (const Bar& bar : kBars)
    out += "<rect x='" + std::to_string(bar.left) + "' y='" + std::to_string(bar.top) +
           "' width='" + std::to_string(bar.right - bar.left + 1) + "' height='" +
           std::to_string(bar.bottom - bar.top + 1) + "' rx='1'/>";
  return out + "</g></svg>";
}

BuiltMenu build_gtk_menu(const std::vector<display::TrayItem>& items, const MenuClick& on_click) {
  MenuParts parts{std::make_shared<ClickTarget>(ClickTarget{on_click}), gtk_accel_group_new(), {}};
  BuiltMenu built;
  built.menu = fill_menu(items, parts);
  // The menus hold the group from here on.
  g_object_unref(parts.keys);
  built.error = std::move(parts.error);
  g_object_ref_sink(built.menu);
  if (built.error) {
    g_object_unref(built.menu);
    built.menu = nullptr;
  }
  return built;
}

std::optional<std::string> refill_gtk_menu(GtkWidget* menu,
                                           const std::vector<display::TrayItem>& items,
                                           const MenuClick& on_click) {
  // The new items are made apart first: a menu that cannot be shown leaves the old one be.
  GtkWidget* made = gtk_menu_new();
  g_object_ref_sink(made);
  auto* keys = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(menu), kGroupKey));
  MenuParts parts{std::make_shared<ClickTarget>(ClickTarget{on_click}), keys, {}};
  append_items(made, items, parts);
  if (!parts.error) {
    for (GtkWidget* old : menu_children(menu))
      gtk_widget_destroy(old);
    for (GtkWidget* item : menu_children(made)) {
      g_object_ref(item);
      gtk_container_remove(GTK_CONTAINER(made), item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      g_object_unref(item);
    }
  }
  gtk_widget_destroy(made);
  g_object_unref(made);
  return parts.error;
}

bool update_gtk_menu(GtkWidget* menu, const std::vector<display::TrayItem>& items) {
  if (!menu || !menu_has_shape(menu, items)) return false;
  show_menu_state(menu, items);
  return true;
}

std::vector<GtkWidget*> menu_children(GtkWidget* menu) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* node = list; node; node = node->next)
    out.push_back(GTK_WIDGET(node->data));
  g_list_free(list);
  return out;
}

std::string menu_item_id(GtkWidget* item) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  return id ? id : "";
}

TrayIcon::TrayIcon(std::filesystem::path icon_folder, GtkWidget* menu, bool running)
    : folder_(std::move(icon_folder)),
      menu_(menu),
      running_(running),
      rebuilds_left_(kIndicatorRebuilds) {
  build_indicator();
  watcher_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TrayIcon*>(self)->check_registration_soon();
      },
      nullptr, this, nullptr);
}

TrayIcon::~TrayIcon() {
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (registration_check_) g_source_remove(registration_check_);
  drop_indicator();
  if (menu_) g_object_unref(menu_);
}

void TrayIcon::build_indicator() {
  // A stuck indicator keeps a reference to itself and its object on the bus, so a rebuilt one
  // needs an id (and so a bus path) of its own.
  const int rebuilt = kIndicatorRebuilds - rebuilds_left_;
  const std::string id = rebuilt == 0 ? "main" : "main-" + std::to_string(rebuilt);
  indicator_ = app_indicator_new(id.c_str(), tray_symbolic_name(running_).c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator_, "Zorvane");
  app_indicator_set_icon_theme_path(indicator_, folder_.c_str());
  set_image(running_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void TrayIcon::drop_indicator() {
  if (!indicator_) return;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  indicator_ = nullptr;
}

// The indicator library can lose the race between its own bus connection and a tray host
// that is already there (it then builds its watcher proxy without a connection and never
// registers): the icon would be missing until a restart. Each time a host appears, the
// indicator gets a moment to connect; one that has not is built anew, a few times at most.
void TrayIcon::check_registration_soon() {
  if (registration_check_ == 0)
    registration_check_ =
        g_timeout_add_seconds(kRegistrationGraceSeconds, &TrayIcon::on_registration_check, this);
}

int TrayIcon::on_registration_check(void* data) {
  auto* self = static_cast<TrayIcon*>(data);
  self->registration_check_ = 0;
  gboolean connected = FALSE;
  g_object_get(self->indicator_, "connected", &connected, nullptr);
  if (connected || self->rebuilds_left_ <= 0) return G_SOURCE_REMOVE;
  --self->rebuilds_left_;
  zv_core::log::line("[tray] 托盘图标没能连上面板，重新建立");
  // The stuck indicator outlives our reference; it lets go of the menu so the new one can
  // export it.
  app_indicator_set_menu(self->indicator_, GTK_MENU(gtk_menu_new()));
  self->drop_indicator();
  self->build_indicator();
  self->registration_check_ =
      g_timeout_add_seconds(kRegistrationGraceSeconds, &TrayIcon::on_registration_check, self);
  return G_SOURCE_REMOVE;
}

bool TrayIcon::set_image(bool running) {
  if (!write_icon(folder_, running)) return false;
  running_ = running;
  app_indicator_set_icon_full(indicator_, tray_symbolic_name(running).c_str(), "Zorvane");
  return true;
}

}  // namespace zorvane::shell
