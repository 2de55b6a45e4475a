/*
 * Turns desktop-wide D-Bus and GDK notices into the caller's callbacks: screen saver, sleep and
 * session lock signals go to `bus_signal`, monitor and work area changes to `screens_changed`.
 * Constructing the watch stores the callbacks and then starts three independent watchers, so a bus
 * that can't be reached is logged and the others still run. The session's lock signals come in a
 * second step, since their object path must first be asked of logind. Every GLib and GDK
 * registration carries the address of one heap object, whose destructor withdraws them.
 */
#include "platform/system_notices.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "zv_core/base/log.hpp"

namespace zorvane::shell {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

std::string error_text(const GError* error) {
  return error && error->message ? error->message : "unknown error";
}

}  // namespace

// Its address is the user data of every registration, so it must stay in place while they last;
// the `unique_ptr` in the watch sees to that.
struct SystemNoticeWatch::Subscriptions {
  // A subscription id means something only on the connection that issued it, so each is kept with
  // its own reference to that bus.
  struct Subscription {
    GDBusConnection* bus;
    guint id;
  };
  NoticeCallbacks callbacks;
  std::vector<Subscription> subscriptions;
  // Held beyond the subscriptions' own references because `on_session_path` subscribes on it
  // later; null when the system bus could not be reached.
  GDBusConnection* system_bus = nullptr;
  GCancellable* cancel = g_cancellable_new();
  gulong monitors_handler = 0;
  GdkScreen* screen = nullptr;
  GdkWindow* root = nullptr;  // watched for a new work area

  ~Subscriptions() {
    // Makes a pending GetSessionByPID call finish as cancelled, which `on_session_path` recognises
    // before it touches this object.
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    for (const Subscription& s : subscriptions) {
      g_dbus_connection_signal_unsubscribe(s.bus, s.id);
      g_object_unref(s.bus);
    }
    if (system_bus) g_object_unref(system_bus);
    if (screen && monitors_handler) g_signal_handler_disconnect(screen, monitors_handler);
    if (root) gdk_window_remove_filter(root, on_root_event, this);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* member, GVariant* parameters, gpointer data) {
    // Lock and Unlock carry no boolean, so they arrive with false; PrepareForSleep passes its own,
    // true before sleep and false after waking.
    gboolean flag = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
      g_variant_get(parameters, "(b)", &flag);
    const NoticeCallbacks& callbacks = static_cast<Subscriptions*>(data)->callbacks;
    if (callbacks.bus_signal) callbacks.bus_signal(interface, member, flag);
  }

  void subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                 const char* member, const char* path) {
    const guint id =
        g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    subscriptions.push_back({G_DBUS_CONNECTION(g_object_ref(bus)), id});
  }

  static void on_session_path(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // After a cancel `data` may be gone, and the cancel is ours: nothing to report.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        zv_core::log::line("[system] 无法订阅锁屏通知 (logind)：" + error_text(error));
      g_clear_error(&error);
      return;
    }
    // Only a successful reply gets here, so the object is still alive.
    auto* self = static_cast<Subscriptions*>(data);
    const gchar* path = nullptr;
    // `&o` borrows the path from `reply`, so the reply is released only after both subscriptions
    // are made.
    g_variant_get(reply, "(&o)", &path);
    self->subscribe(self->system_bus, kLogindName, kLogindSession, "Lock", path);
    self->subscribe(self->system_bus, kLogindName, kLogindSession, "Unlock", path);
    g_variant_unref(reply);
  }

  static void on_monitors_changed(GdkScreen*, gpointer data) {
    const NoticeCallbacks& callbacks = static_cast<Subscriptions*>(data)->callbacks;
    if (callbacks.screens_changed) callbacks.screens_changed();
  }

  void watch_session_bus() {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
      zv_core::log::line("[system] 无法连接会话总线：" + error_text(error));
      g_clear_error(&error);
      return;
    }
    // Null sender and path match the signal from whichever service emits it, on any object path.
    subscribe(session, nullptr, kScreenSaver, "ActiveChanged", nullptr);
    g_object_unref(session);
  }

  void watch_system_bus() {
    GError* error = nullptr;
    system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!system_bus) {
      zv_core::log::line("[system] 无法连接系统总线，锁屏与睡眠通知不可用：" + error_text(error));
      g_clear_error(&error);
      return;
    }
    subscribe(system_bus, kLogindName, kLogindManager, "PrepareForSleep", kLogindPath);
    // Asynchronous, so start-up does not wait for logind; the call gives up after 5000 ms. Failure
    // costs only Lock and Unlock, as PrepareForSleep is already subscribed.
    g_dbus_connection_call(system_bus, kLogindName, kLogindPath, kLogindManager, "GetSessionByPID",
                           g_variant_new("(u)", static_cast<guint32>(getpid())),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
                           on_session_path, this);
  }

  // A panel that appears, moves or grows changes the work area (_NET_WORKAREA on the root
  // window) without any monitor changing: the displays are read again as on a monitor change.
  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<Subscriptions*>(data);
    GdkDisplay* display = gdk_window_get_display(self->root);
    const Atom workarea = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
    if (event->xproperty.atom == workarea) on_monitors_changed(self->screen, self);
    // The filter only observes: GDK must still process the event itself.
    return GDK_FILTER_CONTINUE;
  }

  void watch_monitors() {
    screen = gdk_screen_get_default();
    if (!screen) return;
    monitors_handler =
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
    // Without X11 there is no root window property to watch, so `root` stays null and only monitor
    // changes are reported.
    if (!GDK_IS_X11_SCREEN(screen)) return;
    root = gdk_screen_get_root_window(screen);
    // Setting the events replaces the whole mask, so the present one is read and extended to keep
    // what GDK already selected.
    gdk_window_set_events(
        root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, on_root_event, this);
  }
};

SystemNoticeWatch::SystemNoticeWatch(NoticeCallbacks callbacks)
    : subscriptions_(std::make_unique<Subscriptions>()) {
  // Set before any watcher starts, so no notice can find them empty.
  subscriptions_->callbacks = std::move(callbacks);
  subscriptions_->watch_session_bus();
  subscriptions_->watch_system_bus();
  subscriptions_->watch_monitors();
}

// Defined here, where `Subscriptions` is complete, as `unique_ptr` needs to delete it.
SystemNoticeWatch::~SystemNoticeWatch() = default;

}  // namespace zorvane::shell
