// Lock and sleep signals sent on the test's own bus pause the flying cards through the shell's
// watchers and the core's notice handler; unlock and wake bring them back.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "conductor/system_events.hpp"
#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "gui_support.hpp"
#include "private_bus.hpp"
#include "tray_core_thread.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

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
    ASSERT_TRUE(bus_.ok()) << "no dbus-daemon";
    const char* session = bus_.address().c_str();
    // logind lives on the system bus; here the test's own bus plays both parts. Set before the
    // first system-bus connection of this process is made.
    system_.emplace("DBUS_SYSTEM_BUS_ADDRESS", session);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // The bus ends with the test, while GLib may still hold its connections to it. Held here,
    // so the program's watchers get these very connections.
    for (GBusType type : {G_BUS_TYPE_SESSION, G_BUS_TYPE_SYSTEM}) {
      GDBusConnection* shared = g_bus_get_sync(type, nullptr, nullptr);
      ASSERT_NE(shared, nullptr);
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      shared_.push_back(shared);
    }
    logind_ = g_dbus_connection_new_for_address_sync(
        session,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(logind_, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        logind_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    auto [tx, rx] = ipc::make_core_channel();
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    program::CoreHooks hooks;
    hooks.on_system_notification = conductor::on_system_notification;
    wiring_ = std::make_unique<program::Wiring>(app_, tx, hooks);
    wiring_->watch_system_notices();
    core_ = std::make_unique<CoreThread>(app_, tx, std::move(rx), folder_.path());
    core_->call([](core::CoreState& state) {
      state.settings.enabled = true;
      state.cycle.display_shown = true;
      timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::PacingTick), 60'000);
    });
  }
  void TearDown() override {
    if (core_) core_->stop();
    core_.reset();
    wiring_.reset();
    app_.reset();
    if (logind_) {
      g_dbus_connection_close_sync(logind_, nullptr, nullptr);
      g_object_unref(logind_);
    }
    for (GDBusConnection* shared : shared_)
      g_object_unref(shared);
  }

  Snapshot snapshot() {
    return core_->call([](core::CoreState& s) {
      return Snapshot{
          s.screen_locked, s.system_asleep, s.cycle.suspended, s.cycle.display_shown,
          timers::is_armed(s.timers, timers::TimerKind::plain(timers::Kind::PacingTick))};
    });
  }
  void emit(const char* path, const char* interface, const char* member, bool flag) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* from = std::string(interface) == "org.freedesktop.ScreenSaver" ? bus : logind_;
    g_dbus_connection_emit_signal(from, nullptr, path, interface, member,
                                  g_variant_new("(b)", flag), nullptr);
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
    g_object_unref(bus);
  }

  // Its own bus: lock and sleep signals sent here reach this test's program alone.
  zv_test::PrivateBus bus_;
  std::optional<zv_test::ScopedEnv> system_;
  std::vector<GDBusConnection*> shared_;
  TempFolder folder_;
  GDBusConnection* logind_ = nullptr;
  std::shared_ptr<shell::App> app_;
  std::unique_ptr<program::Wiring> wiring_;
  std::unique_ptr<CoreThread> core_;
};

TEST_F(SystemEventsOnTheBus, LockAndSleepPauseTheDisplayUntilBothAreOver) {
  emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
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
