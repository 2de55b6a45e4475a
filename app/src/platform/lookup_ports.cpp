#include "platform/desktop_ports.hpp"

#include <gio/gio.h>

#include "platform/assets.hpp"
#include "platform/main_queue.hpp"
#include "platform/panels.hpp"
#include "platform/shell.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::shell {

namespace {

constexpr const char* kRelayScript = "/lookup.js";

zv_core::Result<void> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return zv_core::success();
  std::string text = error ? error->message : "";
  if (error) g_error_free(error);
  return zv_core::Error{{}, std::move(text)};
}

}  // namespace

void add_lookup_ports(desktop::DesktopPorts& ports, std::shared_ptr<App> app) {
  ports.build_lookup_window = [app](const WindowSpec& spec) {
    return mac::run_on_main_thread(app->queue(),
                                   [&] {
                                     WindowSpec built = spec;
                                     built.init_script =
                                         read_asset(app->bridge(), kRelayScript).value_or("");
                                     return app->build_window(built);
                                   })
        .value_or(kNoMainThread);
  };
  ports.make_lookup_panel = [app](const std::string& label) {
    mac::make_lookup_panel(*app, label);
  };
  ports.post_to_lookup = [app](const std::string& label, const Json& message) {
    mac::post_to_main_thread(
        app->queue(), [app, label, arguments = std::vector{zv_core::json::to_compact(message)}] {
          app->send_to_page(label, "window.__zvLookupSend", arguments);
        });
  };
  ports.set_background = [app](const std::string& label, const Rgba& color) {
    mac::run_on_main_thread(app->queue(), [&] { app->set_background_color(label, color); });
  };
  ports.dark_appearance = [app] { return mac::is_dark_appearance(*app); };
  ports.open_uri = launch_default;
}

}  // namespace zorvane::shell
