/*
 * Asks the session's screen saver service over D-Bus to hold off blanking, and later to resume.
 * Both requests go through one blocking helper that logs a failure and returns null. The cookie
 * from a successful inhibit must be kept, as the release names the inhibition by it.
 */
#include "platform/keep_awake.hpp"

#include <gio/gio.h>

#include "zv_core/base/log.hpp"

namespace zorvane::mac {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kApplication = "Zorvane";
// The core thread waits for the answer; a hung service must not hold the reader up for long.
constexpr int kCallTimeoutMs = 2000;

GVariant* call(const char* method, GVariant* parameters, const GVariantType* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    zv_core::log::line(std::string("[awake] ") + (error ? error->message : "no session bus"));
    g_clear_error(&error);
    // The parameters arrive floating and the D-Bus call would have consumed them; without a bus
    // they are sunk and freed here.
    g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kService, kPath, kService, method, parameters, reply_type,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) zv_core::log::line(std::string("[awake] ") + error->message);
  g_clear_error(&error);
  g_object_unref(bus);
  return reply;
}

}  // namespace

std::optional<uint32_t> inhibit_display_sleep(const std::string& reason) {
  // A reply of any type other than "(u)" counts as an error, so the unpacking below finds one
  // uint32.
  GVariant* reply =
      call("Inhibit", g_variant_new("(ss)", kApplication, reason.c_str()), G_VARIANT_TYPE("(u)"));
  if (!reply) return std::nullopt;
  uint32_t cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return cookie;
}

void release_display_sleep(uint32_t cookie) {
  GVariant* reply = call("UnInhibit", g_variant_new("(u)", cookie), nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace zorvane::mac
