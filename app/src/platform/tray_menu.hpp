#pragma once
// The tray on the desktop: the GTK menu made from the tray's items, the two icon images, and
// the indicator that shows both. Everything here runs on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tray_items.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;

namespace zorvane::shell {

inline constexpr int kTrayIconSize = 36;

// 36 × 36 RGBA, black bars on a transparent ground: opaque while the cards run, faint otherwise.
std::vector<uint8_t> tray_icon_pixels(bool running);
// The image file's name without extension.
std::string tray_icon_name(bool running);
// What the tray shows: the same bars as a symbolic icon, so the panel draws them in its own
// text colour (black images vanish on a dark panel). The name, as the indicator's theme path
// looks it up, and the file's text.
std::string tray_symbolic_name(bool running);
std::string tray_icon_svg(bool running);

using MenuClick = std::function<void(const std::string& id)>;

// A new floating GtkMenu; an error text when an item cannot be shown (an accelerator the
// menu does not take is simply left off).
struct BuiltMenu {
  GtkWidget* menu = nullptr;
  std::optional<std::string> error;
};
BuiltMenu build_gtk_menu(const std::vector<display::TrayItem>& items, const MenuClick& on_click);
// Brings a menu built from items of the same shape (kinds, ids, keys, submenus) up to `items`:
// texts, checks and which items are enabled. False, changing nothing, when the shapes differ.
// The tray refreshes on every change of the state it shows; a new menu each time costs the tray
// host a whole new read and left memory behind in the indicator's library.
bool update_gtk_menu(GtkWidget* menu, const std::vector<display::TrayItem>& items);
// Puts the items in place of a built menu's own, keeping the menu: the indicator registers
// with the tray host again for every new menu it is given, and a panel may show each
// registration as a new icon. An error text, changing nothing, when an item cannot be shown.
std::optional<std::string> refill_gtk_menu(GtkWidget* menu,
                                           const std::vector<display::TrayItem>& items,
                                           const MenuClick& on_click);
// A menu's items in order, separators included.
std::vector<GtkWidget*> menu_children(GtkWidget* menu);
// The id a menu item carries; empty for labels, separators and submenus.
std::string menu_item_id(GtkWidget* item);

class TrayIcon {
 public:
  // The icons are written into `icon_folder` for the indicator to find.
  TrayIcon(std::filesystem::path icon_folder, GtkWidget* menu, bool running);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // False when the icon could not be written; the tray keeps its image.
  bool set_image(bool running);
  GtkWidget* menu() const { return menu_; }

 private:
  void build_indicator();
  void drop_indicator();
  void check_registration_soon();
  static int on_registration_check(void* self);

  std::filesystem::path folder_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool running_ = false;
  unsigned watcher_watch_ = 0;
  unsigned registration_check_ = 0;
  int rebuilds_left_ = 0;
};

}  // namespace zorvane::shell
