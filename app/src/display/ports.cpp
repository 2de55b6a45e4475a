/*
 * Fills the table of functions through which the display code reaches the desktop. One builder
 * gives fixed answers that need no application; the other binds the same slots to a running one,
 * and its functions share ownership of that application, which therefore lives as long as a copy
 * of them does. Neither sets `screen_locked`, so a caller has to test that slot before calling it.
 * The random source at the end is independent of both.
 */
#include "display/ports.hpp"

#include <random>

#include "ipc/startup.hpp"
#include "platform/main_queue.hpp"
#include "platform/panels.hpp"
#include "platform/shell.hpp"

namespace zorvane::engine {

DesktopPorts detached_ports() {
  DesktopPorts ports;
  ports.emit_to_window = [](const std::string&, const std::string&, const Json&) {};
  ports.idle_seconds = [] { return 0.0; };
  ports.mouse_location = [] { return std::pair<double, double>{0, 0}; };
  ports.has_window = [](const std::string&) { return false; };
  ports.build_window = [](const shell::WindowSpec&,
                          const std::string&) -> std::optional<std::string> {
    // The text is the failure signal here: an empty optional would tell the caller that the window
    // was built.
    return "no shell to build windows in";
  };
  ports.make_card_panel = [](const std::string&) {};
  ports.show_window_at = [](const std::string&, mac::ScreenRect) {};
  ports.hide_window = [](const std::string&) {};
  ports.present_window = [](const std::string&) {};
  ports.close_panel_window = [](const std::string&) {};
  ports.visible_window_frame = [](const std::string&) -> std::optional<mac::ScreenRect> {
    return std::nullopt;
  };
  return ports;
}

namespace {

void add_window_ports(DesktopPorts& ports, std::shared_ptr<shell::App> app) {
  ports.has_window = [app](const std::string& label) {
    return mac::run_on_main_thread(app->queue(), [&] { return app->has_window(label); })
        .value_or(false);
  };
  ports.build_window = [app](const shell::WindowSpec& spec, const std::string& bridge_part) {
    // Two optionals are nested: the outer is empty when the main thread gave no answer, and
    // becomes an error text; the inner is empty when the window was built.
    return mac::run_on_main_thread(app->queue(),
                                   [&]() -> std::optional<std::string> {
                                     // The caller's spec is const, so the bridge script goes into
                                     // a copy.
                                     shell::WindowSpec built = spec;
                                     built.init_script = shell::bridge_script(*app, bridge_part);
                                     return app->build_window(built);
                                   })
        .value_or(std::optional<std::string>("the main thread did not answer"));
  };
  ports.make_card_panel = [app](const std::string& label) { mac::make_card_panel(*app, label); };
  ports.show_window_at = [app](const std::string& label, mac::ScreenRect frame) {
    mac::place_and_raise_window(*app, label, frame, true);
  };
  ports.hide_window = [app](const std::string& label) { mac::hide_window(*app, label); };
  ports.present_window = [app](const std::string& label) { mac::present_window(*app, label); };
  ports.close_panel_window = [app](const std::string& label) {
    mac::close_panel_window(*app, label);
  };
  ports.visible_window_frame = [app](const std::string& label) {
    return mac::visible_window_frame(*app, label);
  };
}

}  // namespace

DesktopPorts shell_ports(std::shared_ptr<shell::App> app) {
  DesktopPorts ports;
  ports.emit_to_window = [app](const std::string& label, const std::string& channel,
                               const Json& payload) {
    lib::emit_to_window(*app, label, channel, payload);
  };
  auto probe = std::make_shared<mac::PointerProbe>();
  ports.idle_seconds = [probe] { return probe->idle_seconds(); };
  ports.mouse_location = [probe] { return probe->mouse_location(); };
  add_window_ports(ports, std::move(app));
  return ports;
}

RandomSource system_random_source() {
  std::random_device entropy;
  // `random_device` yields 32 bits a call, so two calls fill the 64-bit seed. Copies of the
  // returned function share this one engine and advance the same sequence.
  auto engine = std::make_shared<std::mt19937_64>((static_cast<uint64_t>(entropy()) << 32) ^
                                                  static_cast<uint64_t>(entropy()));
  return [engine] { return (*engine)(); };
}

double unit_from_bits(uint64_t bits) {
  // Dropping 11 bits leaves 53, which a double holds exactly. Bits of 2^63 become 2^52, then 0.5;
  // all ones give 1 - 2^-53.
  return static_cast<double>(bits >> 11) * 0x1p-53;
}

}  // namespace zorvane::engine
