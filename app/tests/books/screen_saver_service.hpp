/*
 * Answers the org.freedesktop.ScreenSaver interface over D-Bus from a thread of its own, so a
 * caller gets its reply even while the test's main thread is busy. The constructor connects,
 * registers the object and asks for the bus name, and then starts the thread whose loop dispatches
 * incoming calls. Each handled call becomes one line of text in a list shared under a mutex, which
 * the test reads as a copy. DBUS_SESSION_BUS_ADDRESS must name a running bus before construction.
 */
#pragma once
// A stand-in for the desktop's screen saver service on the test's session bus (make a private
// one first when several tests run side by side); it writes down every call and hands out the
// cookie 42.

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

inline constexpr const char* kScreenSaverInterface = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

class FakeScreenSaver {
 public:
  FakeScreenSaver() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers an object's calls to the context that is thread-default at registration, so
    // without this push on_call would depend on the program's main loop.
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kScreenSaverInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeScreenSaver::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/ScreenSaver", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The request is synchronous, so the bus has answered it before the constructor returns; calls
    // that arrive before the thread runs wait in context_.
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeScreenSaver() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread still uses the loop and the context until it ends, so they are released only
    // after the join.
    thread_.join();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  // Runs on the service thread. GDBus itself refuses methods the XML does not declare, so whatever
  // is not Inhibit here is UnInhibit.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* fake = static_cast<FakeScreenSaver*>(self);
    std::lock_guard guard(fake->lock_);
    if (std::string(method) == "Inhibit") {
      const gchar* application = nullptr;
      const gchar* reason = nullptr;
      // The & makes both strings borrowed from parameters, so they are copied into the recorded
      // line.
      g_variant_get(parameters, "(&s&s)", &application, &reason);
      fake->calls_.push_back(std::string("Inhibit ") + application + " " + reason);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
      return;
    }
    guint32 cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    // The cookie is recorded as received, not compared with the one handed out: UnInhibit(7) gives
    // "UnInhibit 7".
    fake->calls_.push_back("UnInhibit " + std::to_string(cookie));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace zorvane::testing
