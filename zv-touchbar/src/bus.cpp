/*
 * Carries signals between the helper and the other application over an existing session bus. The
 * constructor connects and subscribes, incoming signals go through on_signal to the listener, and
 * post_hold sends the other way. Without a connection the object stays usable and does nothing.
 */
#include "bus.hpp"

#include <cstdlib>
#include <filesystem>

namespace zv_touchbar::bus {

namespace {

// Asking GLib for a session bus that does not exist would start one of its own, which would
// outlive the helper; only a bus that is already there is used.
bool session_bus_exists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  // The overload with an error code makes a missing path count as no bus instead of throwing.
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

}  // namespace

Glidemark::Glidemark(Listener listener) : listener_(std::move(listener)) {
  if (!session_bus_exists()) return;
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (connection_ == nullptr) return;
  // Neither sender, path nor member is filtered, so the listener must tell signals apart by
  // member.
  subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, kInterface, nullptr,
                                                     nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     on_signal, this, nullptr);
}

Glidemark::~Glidemark() {
  if (connection_ == nullptr) return;
  // The subscription holds a bare pointer to this object and must end before the object does.
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_object_unref(connection_);
}

void Glidemark::post_hold(bool holding) {
  if (connection_ == nullptr) return;
  g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, kHold,
                                g_variant_new("(s)", holding ? "1" : "0"), nullptr);
  // Emitting only queues the message; the flush waits until it is written out.
  g_dbus_connection_flush(connection_, nullptr, nullptr, nullptr);
}

void Glidemark::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* member, GVariant* parameters, gpointer self) {
  std::optional<std::string> object;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    const gchar* text = nullptr;
    // The text is borrowed from the variant, hence the copy into a string.
    g_variant_get(parameters, "(&s)", &text);
    object = text;
  }
  static_cast<Glidemark*>(self)->listener_(member, object);
}

}  // namespace zv_touchbar::bus
