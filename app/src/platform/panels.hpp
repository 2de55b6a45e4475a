#pragma once
// Borderless panels above every other window: the click-through overlays, the card window and
// the lookup popup, placed, raised, hidden and closed from any thread; the work runs on the
// main thread.

#include <optional>
#include <string>

#include "platform/displays.hpp"

namespace zorvane::shell {
class App;
}

namespace zorvane::mac {

// Window levels: cards and the lookup popup are kept above the overlays.
inline constexpr int kOverlayLevel = 1000;
inline constexpr int kCardLevel = 1001;

struct PanelStyle {
  int level = kOverlayLevel;
  bool ignores_mouse = false;
  bool has_shadow = false;
};
// Operations callable from any thread; the work runs on the main thread.
void make_card_panel(shell::App& app, const std::string& label);
void make_overlay_panel(shell::App& app, const std::string& label, ScreenRect rect);
void make_lookup_panel(shell::App& app, const std::string& label);
void post_lookup_panel(shell::App& app, const std::string& label);
void place_window(shell::App& app, const std::string& label, ScreenRect rect);
void place_and_raise_window(shell::App& app, const std::string& label, ScreenRect rect, bool raise);
void hide_window(shell::App& app, const std::string& label);
// Un-minimises, shows and focuses an ordinary window.
void present_window(shell::App& app, const std::string& label);
void close_panel_window(shell::App& app, const std::string& label);
void restore_all_panels(shell::App& app);
std::optional<bool> is_dark_appearance(shell::App& app);
std::optional<ScreenRect> get_window_frame(shell::App& app, const std::string& label);
std::optional<ScreenRect> visible_window_frame(shell::App& app, const std::string& label);

// Main-thread building blocks.
void make_panel(shell::App& app, const std::string& label, PanelStyle style);
void set_window_frame(shell::App& app, const std::string& label, ScreenRect rect);
std::optional<ScreenRect> read_window_frame(shell::App& app, const std::string& label);

}  // namespace zorvane::mac
