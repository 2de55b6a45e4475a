// Lock and sleep signals sent on a private bus pause the flying cards through the shell's
// watchers and the core's notice handler; unlock and wake bring them back.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "core/system_events.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "gui_support.hpp"
#include "tray_core_thread.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// A copy of the core's flags taken on the core thread, so the test compares values that belong to
// one moment and never reads the live state from its own thread.
struct Snapshot {
  bool locked = false;
  bool asleep = false;
  bool suspended = false;
  bool shown = false;
  bool ticking = false;
};

class SystemEventsOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session) GTEST_SKIP() << "no session bus";
    // logind lives on the system bus; here the private session bus plays both parts. Set before
    // the first system-bus connection of this process is made.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // A connection of its own rather than the shared one, so that it can own the login name and be
    // closed in TearDown without touching the session connection that GLib shares across the
    // process.
    logind_ = g_dbus_connection_new_for_address_sync(
        session,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(logind_, nullptr);
    // Owning the well-known name lets a watcher that matches signals by sender accept what this
    // connection emits.
    GVariant* owned = g_dbus_connection_call_sync(
        logind_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    auto [tx, rx] = ipc::make_core_channel();
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    lib::CoreHooks hooks;
    hooks.on_system_notification = core::on_system_notification;
    wiring_ = std::make_unique<lib::Wiring>(app_, tx, hooks);
    // The watchers are in place before any test emits, since a D-Bus signal sent with nobody
    // subscribed is lost. Notices that reach the channel early wait there until the core thread
    // takes them.
    wiring_->watch_system_notices();
    core_ = std::make_unique<CoreThread>(app_, tx, std::move(rx), folder_.path());
    // Starts from a display that is running: enabled, shown and with a tick armed. The tick is a
    // minute away, so when it is found disarmed soon after a signal, the pause removed it and it
    // did not simply fire.
    core_->call([](core::CoreState& state) {
      state.settings.enabled = true;
      state.cycle.display_shown = true;
      timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::PacingTick), 60'000);
    });
  }
  // Also runs after a skip or a failed assertion in SetUp, so the core and the connection may be
  // null. The core thread is stopped first, while the app and wiring it works with still exist.
  void TearDown() override {
    if (core_) core_->stop();
    core_.reset();
    wiring_.reset();
    app_.reset();
    if (logind_) {
      g_dbus_connection_close_sync(logind_, nullptr, nullptr);
      g_object_unref(logind_);
    }
  }

  Snapshot snapshot() {
    return core_->call([](core::CoreState& s) {
      return Snapshot{
          s.screen_locked, s.system_asleep, s.cycle.suspended, s.cycle.display_shown,
          timers::is_armed(s.timers, timers::TimerKind::plain(timers::Kind::PacingTick))};
    });
  }
  // Screen saver signals leave on the shared session connection and all others on the one that
  // owns the login name. Both carry a single boolean, hence the "(b)" tuple.
  void emit(const char* path, const char* interface, const char* member, bool flag) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* from = std::string(interface) == "org.freedesktop.ScreenSaver" ? bus : logind_;
    g_dbus_connection_emit_signal(from, nullptr, path, interface, member,
                                  g_variant_new("(b)", flag), nullptr);
    // Emitting only queues the message; the flush blocks until it has been written to the bus.
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
    // g_bus_get_sync hands out a new reference each time, even to the shared connection.
    g_object_unref(bus);
  }

  TempFolder folder_;
  GDBusConnection* logind_ = nullptr;
  std::shared_ptr<shell::App> app_;
  std::unique_ptr<lib::Wiring> wiring_;
  std::unique_ptr<CoreThread> core_;
};

// The two pauses overlap on purpose: lock, sleep, unlock, wake. Unlocking while still asleep must
// not resume the display, which a single flag shared by both causes would do.
TEST_F(SystemEventsOnTheBus, LockAndSleepPauseTheDisplayUntilBothAreOver) {
  emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
  // The signal passes through the bus, the watcher and the core's channel, so its effect is polled
  // for with a limit instead of being read at once.
  EXPECT_TRUE(spin_until([&] { return snapshot().locked; }, 10s));
  Snapshot now = snapshot();
  EXPECT_TRUE(now.suspended);
  EXPECT_FALSE(now.shown);
  EXPECT_FALSE(now.ticking);

  emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
  EXPECT_TRUE(spin_until([&] { return snapshot().asleep; }, 10s));
  emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false);
  EXPECT_TRUE(spin_until([&] { return !snapshot().locked; }, 10s));
  now = snapshot();
  EXPECT_TRUE(now.suspended) << "still asleep";
  EXPECT_FALSE(now.ticking);

  emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
  EXPECT_TRUE(spin_until([&] { return !snapshot().asleep; }, 10s));
  now = snapshot();
  EXPECT_FALSE(now.suspended);
  EXPECT_TRUE(now.ticking);
}

}  // namespace
}  // namespace zorvane::testing
