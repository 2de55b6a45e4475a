/*
 * Builds the sets of callbacks through which the engine reaches windows, idle time and the
 * pointer, either inert or backed by the shell, and supplies its random numbers.
 */
#include "engine_ports.hpp"

#include <random>

#include "lib.hpp"
#include "mac.hpp"

namespace zorvane::engine {

DesktopPorts detached_ports() {
  DesktopPorts ports;
  ports.emit_to_window = [](const std::string&, const std::string&, const Json&) {};
  ports.idle_seconds = [] { return 0.0; };
  ports.mouse_location = [] { return std::pair<double, double>{0, 0}; };
  return ports;
}

DesktopPorts shell_ports(std::shared_ptr<shell::App> app) {
  DesktopPorts ports;
  ports.emit_to_window = [app](const std::string& label, const std::string& channel,
                               const Json& payload) {
    lib::emit_to_window(*app, label, channel, payload);
  };
  // One probe is shared by both callbacks and lives as long as either of them.
  auto probe = std::make_shared<mac::PointerProbe>();
  ports.idle_seconds = [probe] { return probe->idle_seconds(); };
  ports.mouse_location = [probe] { return probe->mouse_location(); };
  return ports;
}

RandomSource system_random_source() {
  std::random_device entropy;
  auto engine = std::make_shared<std::mt19937_64>((static_cast<uint64_t>(entropy()) << 32) ^
                                                  static_cast<uint64_t>(entropy()));
  return [engine] { return (*engine)(); };
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result stays below 1: 2^63
// becomes 2^52, then 0.5.
double unit_from_bits(uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1p-53;
}

}  // namespace zorvane::engine
