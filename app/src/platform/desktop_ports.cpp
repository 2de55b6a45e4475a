/*
 * Fills the table of functions through which the core reaches windows, tray, dialogs and other
 * desktop services. desktop_ports adds them group by group; the closures share ownership of the
 * app, the pointer probe and the voice engine, so these last as long as a port that holds them.
 * Work on windows and widgets is sent to the main thread: some ports wait for the result and
 * answer with a fallback if the call did not run, others post the work and return at once.
 */
#include "platform/desktop_ports.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "zv_core/base/json_writer.hpp"

#include "desktop/context.hpp"
#include "desktop/labels.hpp"
#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_manager.hpp"
#include "platform/input_watch.hpp"
#include "platform/keep_awake.hpp"
#include "platform/key_grabs.hpp"
#include "platform/main_queue.hpp"
#include "platform/message_box.hpp"
#include "platform/panels.hpp"
#include "platform/process_memory.hpp"
#include "platform/shell.hpp"
#include "platform/tray_menu.hpp"
#include "platform/voice_page.hpp"

namespace zorvane::shell {

using desktop::DesktopPorts;
using desktop::PageProcessMemory;
using zv_core::Json;

namespace {

constexpr const char* kOverlayPage = "renderer/overlay/index.html";
constexpr const char* kOverlayTitle = "Zorvane 弹幕";

// The window starts hidden because build_overlay_window still has to turn it into a panel. Any
// fraction of the size is cut off here, so 1440.5 becomes 1440; the uncut frame goes to
// make_overlay_panel afterwards.
shell::WindowSpec overlay_window_spec(shell::App& app, const overlay::OverlayWindowSpec& wanted) {
  shell::WindowSpec spec;
  spec.label = wanted.label;
  spec.url = shell::page_url(kOverlayPage);
  spec.title = kOverlayTitle;
  spec.width = static_cast<int>(wanted.frame.width);
  spec.height = static_cast<int>(wanted.frame.height);
  spec.hidden = true;
  spec.content_protected = wanted.content_protected;
  spec.panel = true;
  spec.shared_process = true;
  spec.background = {0, 0, 0, 0};
  spec.init_script = shell::bridge_script(app, "overlay");
  // Answers true for the program's own pages alone: a localhost page, which classify_page tells
  // apart, gets false here.
  spec.on_navigate = [](const std::string& url) {
    return shell::classify_page(url) == shell::PageOrigin::own;
  };
  return spec;
}

void add_window_ports(DesktopPorts& ports, std::shared_ptr<shell::App> app) {
  ports.has_window = [app](const std::string& label) {
    // The closure borrows the label, which works because this port waits for the result; a closure
    // that is merely posted has to own its data.
    return mac::run_on_main_thread(app->queue(), [&] { return app->has_window(label); })
        .value_or(false);
  };
  ports.build_window = [app](const shell::WindowSpec& spec, const std::string& bridge_part) {
    return mac::run_on_main_thread(app->queue(),
                                   [&] {
                                     // The spec arrives const, so a copy takes the bridge script.
                                     // The caller's own script is put in front and therefore runs
                                     // before the bridge part.
                                     shell::WindowSpec built = spec;
                                     built.init_script =
                                         spec.init_script + shell::bridge_script(*app, bridge_part);
                                     return app->build_window(built);
                                   })
        .value_or(kNoMainThread);
  };
  // One engine for the life of the program; it starts its worker when first asked to speak.
  auto engine = std::make_shared<std::shared_ptr<voices::VoiceEngine>>();
  // The outer pointer is a slot shared by the two speech ports: whichever is called first makes
  // the engine and the other finds it. The slot is tested and filled on the main thread only, so
  // the two cannot both make one.
  ports.build_speech_window = [app, engine](const shell::WindowSpec& spec) {
    return mac::run_on_main_thread(app->queue(),
                                   [&] {
                                     // The engine has to be there before the window is built,
                                     // since the callback below attaches it to the new view.
                                     if (!*engine)
                                       *engine = shell::make_voice_engine(app, spec.label);
                                     shell::WindowSpec built = spec;
                                     // Unlike build_window, this replaces the script the caller
                                     // set instead of adding to it.
                                     built.init_script = shell::bridge_script(*app, "speech");
                                     return app->build_window(built, [&](WebKitWebView* view) {
                                       shell::attach_voices(*app, view, *engine);
                                     });
                                   })
        .value_or(kNoMainThread);
  };
  // The engine is made on the main thread, where its events are delivered; its voices are read
  // here, once, since setting the synthesizer up may take a moment.
  auto languages = std::make_shared<std::optional<std::vector<std::string>>>();
  // The list is kept once an engine could be asked, even if it had no voices; when the main thread
  // did not answer or no engine was made, nothing is kept and the next call tries again. The kept
  // list has no lock, so calls must come from one thread. Voices in en-US, de-DE and en-US give
  // en-US, de-DE, in the order first seen.
  ports.voice_languages = [app, engine, languages]() -> std::vector<std::string> {
    if (*languages) return **languages;
    auto made = mac::run_on_main_thread(app->queue(), [&] {
      if (!*engine) *engine = shell::make_voice_engine(app, desktop::kSpeechLabel);
      return *engine;
    });
    if (!made || !*made) return {};
    std::vector<std::string> found;
    for (const voices::Voice& voice : (*made)->voices())
      if (std::find(found.begin(), found.end(), voice.lang) == found.end())
        found.push_back(voice.lang);
    *languages = found;
    return found;
  };
  ports.make_card_panel = [app](const std::string& label) { mac::make_card_panel(*app, label); };
  ports.show_window_at = [app](const std::string& label, mac::ScreenRect frame) {
    mac::place_and_raise_window(*app, label, frame, true);
  };
  ports.hide_window = [app](const std::string& label) { mac::hide_window(*app, label); };
  ports.present_window = [app](const std::string& label) { mac::present_window(*app, label); };
  ports.close_window = [app](const std::string& label) { mac::close_panel_window(*app, label); };
  ports.visible_window_frame = [app](const std::string& label) {
    return mac::visible_window_frame(*app, label);
  };
  ports.shared_page_memory = [app]() -> std::optional<PageProcessMemory> {
    // Nothing can come back in two ways: the main thread did not answer, or there is no shared
    // process. value_or folds both into one empty result.
    const std::optional<int> pid = mac::run_on_main_thread(app->queue(), [&] {
                                     return app->shared_process_id();
                                   }).value_or(std::nullopt);
    if (!pid) return std::nullopt;
    // The memory is read on the calling thread, so the main thread is held up only for the process
    // id.
    const std::optional<uint64_t> bytes = mac::private_memory_bytes(*pid);
    if (!bytes) return std::nullopt;
    return PageProcessMemory{*pid, *bytes};
  };
  ports.start_page_process = [app] {
    mac::run_on_main_thread(app->queue(), [&] {
      app->start_shared_generation();
      return true;
    });
  };
}

void add_overlay_ports(DesktopPorts& ports, std::shared_ptr<shell::App> app,
                       std::shared_ptr<mac::PointerProbe> probe) {
  ports.list_displays = [app, probe] { return mac::list_displays(*app, *probe); };
  ports.build_overlay_window = [app](const overlay::OverlayWindowSpec& wanted) {
    const zv_core::Result<void> built =
        mac::run_on_main_thread(app->queue(), [&] {
          return app->build_window(overlay_window_spec(*app, wanted));
        }).value_or(kNoMainThread);
    // The panel is made from a window that already exists, so this follows the build; after a
    // failed build it is skipped and the error goes back unchanged.
    if (built) mac::make_overlay_panel(*app, wanted.label, wanted.frame);
    return built;
  };
  ports.place_window = [app](const std::string& label, mac::ScreenRect frame) {
    mac::place_window(*app, label, frame);
  };
  ports.reload_page = [app](const std::string& label) {
    mac::run_on_main_thread(app->queue(), [&] {
      if (WebKitWebView* view = app->web_view(label)) webkit_web_view_reload(view);
    });
  };
}

// GLib falls back to the user's cache folder when no runtime folder is set, so the pointer is not
// null.
std::filesystem::path tray_icon_folder() {
  return std::filesystem::path(g_get_user_runtime_dir()) / "zorvane-icons";
}

// The icon is made and unmade on the main thread, whichever thread lets it go last.
std::shared_ptr<shell::TrayIcon> hold_icon(const std::shared_ptr<shell::App>& app,
                                           shell::TrayIcon* icon) {
  // The deleter keeps a share of the queue, not of the app, so the queue is still there however
  // late the last owner lets go. On another thread the deletion is posted, and that owner does not
  // wait for it.
  return std::shared_ptr<shell::TrayIcon>(
      icon, [queue = app->shared_queue()](shell::TrayIcon* gone) {
        if (queue->is_main_thread()) {
          delete gone;
          return;
        }
        mac::post_to_main_thread(*queue, [gone] { delete gone; });
      });
}

// Makes the icon with its menu the first time; later the icon and its menu stay, and only
// what they show changes.
zv_core::Result<void> show_tray_on_main_thread(const std::shared_ptr<shell::App>& app,
                                               display::TrayState& tray,
                                               const std::vector<display::TrayItem>& items,
                                               bool running) {
  shell::App* shell = app.get();
  // The menu's click handler borrows the app by plain pointer, so the app must outlive the menu.
  const shell::MenuClick on_click = [shell](const std::string& id) { shell->menu_event(id); };
  if (tray.icon) {
    // The image is set only on a change from tray.running, which is not written here: the caller
    // has to record the new value, or later calls compare with an old one.
    if (running != tray.running) tray.icon->set_image(running);
    // Changing the existing entries in place is tried first. If update_gtk_menu declines, the same
    // menu object is refilled, so the icon keeps the menu it was made with.
    if (shell::update_gtk_menu(tray.icon->menu(), items)) return zv_core::success();
    if (auto error = shell::refill_gtk_menu(tray.icon->menu(), items, on_click))
      return zv_core::Error{{}, std::move(*error)};
    return zv_core::success();
  }
  shell::BuiltMenu built = shell::build_gtk_menu(items, on_click);
  if (!built.menu) return zv_core::Error{{}, built.error.value_or("menu not built")};
  tray.icon = hold_icon(app, new shell::TrayIcon(tray_icon_folder(), built.menu, running));
  return zv_core::success();
}

void add_service_ports(DesktopPorts& ports, std::shared_ptr<shell::App> app) {
  ports.show_tray = [app](display::TrayState& tray, const std::vector<display::TrayItem>& items,
                          bool running) -> zv_core::Result<void> {
    // Noted before the call, because a successful first run sets the icon. If the main thread does
    // not answer, a first showing is an error, while a missed update of an existing icon counts as
    // success, as the icon is still there.
    const bool first = !tray.icon;
    auto shown = mac::run_on_main_thread(
        app->queue(), [&] { return show_tray_on_main_thread(app, tray, items, running); });
    if (shown) return std::move(*shown);
    if (first) return zv_core::Error{{}, "托盘图标创建失败"};
    return zv_core::success();
  };
  ports.install_app_keys = [app] {
    mac::run_on_main_thread(app->queue(), [app] {
      app->set_app_accelerators({{"<Control>comma", "settings"}, {"<Control>q", "quit"}});
    });
  };
  ports.key_grabs = shell::x_key_grab_facility(app);
  ports.open_dialog = [app](const shell::FileDialogSpec& spec) {
    return shell::open_dialog(*app, spec);
  };
  ports.save_dialog = [app](const shell::FileDialogSpec& spec) {
    return shell::save_dialog(*app, spec);
  };
  ports.documents_folder = shell::documents_folder;
  ports.reveal_file = [app](const std::filesystem::path& file) {
    shell::reveal_in_file_manager(app->queue(), file);
  };
  ports.open_folder = [app](const std::filesystem::path& folder) {
    shell::open_with_default_app(app->queue(), folder);
  };
  ports.show_message = [app](const std::string& title, const std::string& text,
                             const std::string& button) {
    shell::show_message_box(*app, title, text, button);
  };
  // is_registered has two overloads, so a lambda picks the one without arguments; apply has a
  // single form and can be assigned by name.
  ports.login_item_registered = [] { return login_item::is_registered(); };
  ports.apply_login_item = login_item::apply;
  ports.inhibit_display_sleep = mac::inhibit_display_sleep;
  ports.release_display_sleep = mac::release_display_sleep;
  ports.end_program = [app] {
    // The panels are restored ahead of the exit request; the other way round, the main loop could
    // end first. The exit is posted, so the caller gets control back, and the closure's share
    // keeps the app alive until it runs.
    mac::restore_all_panels(*app);
    mac::post_to_main_thread(app->queue(), [app] { app->request_exit(0); });
  };
}

}  // namespace

void emit_to_window(App& app, const std::string& label, const std::string& channel,
                    const Json& payload) {
  // Both values are turned into JSON text on the calling thread, so the posted closure owns its
  // strings and the payload may change once this returns. The channel is encoded too because it
  // becomes a script argument: the name ready travels as "ready", quotes included.
  std::vector<std::string> arguments{zv_core::json::to_compact(Json(channel)),
                                     zv_core::json::to_compact(payload)};
  // The app is borrowed by reference, so it must still exist when the main thread gets to this
  // closure.
  mac::post_to_main_thread(app.queue(), [&app, label, arguments = std::move(arguments)] {
    app.send_to_page(label, "window.__zv?.emit", arguments);
  });
}

DesktopPorts desktop_ports(std::shared_ptr<App> app) {
  DesktopPorts ports;
  ports.emit_to_window = [app](const std::string& label, const std::string& channel,
                               const Json& payload) {
    emit_to_window(*app, label, channel, payload);
  };
  // One probe serves the idle time, the pointer position and the list of displays.
  auto probe = std::make_shared<mac::PointerProbe>();
  ports.idle_seconds = [probe] { return probe->idle_seconds(); };
  ports.await_input = shell::x_input_watch(app);
  ports.mouse_location = [probe] { return probe->mouse_location(); };
  add_window_ports(ports, app);
  add_overlay_ports(ports, app, probe);
  add_service_ports(ports, app);
  // The last group takes over this function's share of the app; moved any earlier, it would leave
  // the later groups an empty pointer.
  add_lookup_ports(ports, std::move(app));
  return ports;
}

}  // namespace zorvane::shell
