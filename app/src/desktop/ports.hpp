#pragma once
// desktop/: everything the core asks of the desktop, in one place: pushing an event into a
// window's page, the user's idle time, lock state and mouse position, the displays and the
// windows on them, the lookup popup's window, and the desktop services the tray, the shortcuts,
// the book dialog and the quit need. The platform implements it (platform/desktop_ports.cpp);
// tests hand in fakes that record and answer as told. A port left empty means the desktop
// offers nothing there. It stands on the core library alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/keys.hpp"
#include "desktop/tray_items.hpp"
#include "desktop/types.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"

namespace zorvane::desktop {

using zv_core::Json;

struct DesktopPorts {
  // Pushes an event to a window's page without waiting; a missing window or a page without
  // bridge makes it do nothing.
  std::function<void(const std::string& label, const std::string& channel, const Json& payload)>
      emit_to_window;
  std::function<double()> idle_seconds;
  // Calls `on_input` once, from a thread of the desktop's, at the first input that ends an idle
  // spell of `idle_seconds` as last read (soon, when some came since that reading). A later call
  // replaces the earlier wish. False when the desktop cannot tell: then nothing is called.
  std::function<bool(double idle_seconds, std::function<void()> on_input)> await_input;
  // Left empty where the platform offers no query: the lock flag the system notices keep is
  // read instead.
  std::function<bool()> screen_locked;
  std::function<std::pair<double, double>()> mouse_location;

  // The displays and the windows on them, called from the core thread; each waits for the
  // main thread. No display list means no overlay windows.
  std::function<std::vector<mac::DisplayInfo>()> list_displays;
  std::function<bool(const std::string& label)> has_window;
  // Builds the window with the named bridge part ("card", ...) as its initialisation script,
  // after the window's own script, which holds the declarations the part reads. The Error says
  // why it could not be built.
  std::function<zv_core::Result<void>(const shell::WindowSpec& spec,
                                      const std::string& bridge_part)>
      build_window;
  // Builds the hidden speech window, whose page speaks through the program's own voices.
  std::function<zv_core::Result<void>(const shell::WindowSpec& spec)> build_speech_window;
  // The language tags of the program's own voices ("zh-CN", "en-US"), each once; called on the
  // core thread. Left empty where the platform offers no voices to ask.
  std::function<std::vector<std::string>()> voice_languages;
  // Builds the hidden overlay window and turns it into a click-through panel.
  std::function<zv_core::Result<void>(const overlay::OverlayWindowSpec&)> build_overlay_window;
  std::function<void(const std::string& label)> make_card_panel;
  std::function<void(const std::string& label, mac::ScreenRect frame)> place_window;
  // Sets the frame and orders the window front without activating it.
  std::function<void(const std::string& label, mac::ScreenRect frame)> show_window_at;
  std::function<void(const std::string& label)> hide_window;
  std::function<void(const std::string& label)> present_window;
  std::function<void(const std::string& label)> close_window;
  std::function<void(const std::string& label)> reload_page;
  // The frame of a window that exists and is visible.
  std::function<std::optional<mac::ScreenRect>(const std::string& label)> visible_window_frame;
  // Nothing while no such process has told its id; waits for the main thread.
  std::function<std::optional<PageProcessMemory>()> shared_page_memory;
  // The overlay, card and speech windows built from now on share a new web process; those
  // already open keep the old one, which ends when the last of them closes. The memory read is
  // the new process's from then on.
  std::function<void()> start_page_process;

  // Shows the items in the tray, making the icon on first use; the Error says why the menu or
  // the icon could not be made.
  std::function<zv_core::Result<void>(display::TrayState& tray,
                                      const std::vector<display::TrayItem>& items, bool running)>
      show_tray;
  // The application menu's own keys (settings, quit) in every window.
  std::function<void()> install_app_keys;
  desktop::ShortcutFacility key_grabs;
  // Waits for the user's choice: never call it on the core thread.
  std::function<std::optional<std::filesystem::path>(const shell::FileDialogSpec&)> open_dialog;
  using SaveDialog =
      std::function<std::optional<std::filesystem::path>(const shell::FileDialogSpec&)>;
  // Waits for the user's choice, like open_dialog; the dialog confirms replacing a file.
  SaveDialog save_dialog;
  // Where the save dialog starts; empty when the desktop names no Documents folder.
  std::function<std::filesystem::path()> documents_folder;
  // Both return at once and hand over only the path, never a program to run.
  std::function<void(const std::filesystem::path& file)> reveal_file;
  std::function<void(const std::filesystem::path& folder)> open_folder;
  // A dialog with a title, a text and one button; nothing waits for it.
  std::function<void(const std::string& title, const std::string& text, const std::string& button)>
      show_message;
  // The display kept awake while a book plays: a cookie, or nothing when refused.
  std::function<std::optional<uint32_t>(const std::string& reason)> inhibit_display_sleep;
  std::function<void(uint32_t cookie)> release_display_sleep;
  // Puts the panels back to ordinary windows and ends the main loop.
  std::function<void()> end_program;
  // Start at login: whether this program is registered to start with the session, and
  // registering or unregistering it (a failure is logged).
  std::function<bool()> login_item_registered;
  std::function<void(bool wanted)> apply_login_item;

  // The lookup popup. Each call waits for the main thread, except the page deliveries, which
  // are posted. Empty ports mean no popup is built and nothing is opened.
  // Builds the window with the lookup page's own start-up script (the relay, not the bridge).
  std::function<zv_core::Result<void>(const shell::WindowSpec& spec)> build_lookup_window;
  std::function<void(const std::string& label)> make_lookup_panel;
  // Hands a message to the popup page's receiver, without waiting.
  std::function<void(const std::string& label, const Json& message)> post_to_lookup;
  std::function<void(const std::string& label, const shell::Rgba& color)> set_background;
  std::function<std::optional<bool>()> dark_appearance;
  // Hands an address to the desktop's default handler; the Error says why it could not.
  std::function<zv_core::Result<void>(const std::string& uri)> open_uri;
};

// Before the platform exists: pushes go nowhere, the user counts as present, the mouse rests
// at the origin, there are no displays and no windows (none can be built).
DesktopPorts detached_ports();

}  // namespace zorvane::desktop
