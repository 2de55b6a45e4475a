// The desktop's change notices on a real X server: a new work area counts as a change of the
// displays, as a panel appearing or moving changes only that; a system bus that cannot be
// reached is said once, since lock and sleep notices would then never come.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

#include "main_loop.hpp"
#include "platform/system_notices.hpp"
#include "scoped_env.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

void set_root_property(const char* name, long top) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const long area[4] = {0, top, 1280, 800 - top};
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(area),
                  4);
  XFlush(display);
}

TEST(SystemNoticeWatch, ANewWorkAreaIsAChangeOfTheDisplays) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  int changes = 0;
  shell::NoticeCallbacks callbacks;
  callbacks.screens_changed = [&] { ++changes; };
  {
    shell::SystemNoticeWatch watch(callbacks);
    set_root_property("_NET_WORKAREA", 32);
    EXPECT_TRUE(spin_until([&] { return changes == 1; }, 20s));
    // Another root property is no change; the next work area is, after it in order.
    set_root_property("_ZV_TEST_OTHER", 10);
    set_root_property("_NET_WORKAREA", 48);
    EXPECT_TRUE(spin_until([&] { return changes == 2; }, 20s));
    spin_for(100ms);
    EXPECT_EQ(changes, 2);
  }
  // Gone with the watch.
  set_root_property("_NET_WORKAREA", 0);
  spin_for(300ms);
  EXPECT_EQ(changes, 2);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(SystemNoticeWatch, AnUnreachableSystemBusIsLoggedOnce) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  zv_test::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-system-bus");
  ::testing::internal::CaptureStderr();
  {
    shell::SystemNoticeWatch watch(shell::NoticeCallbacks{});
    spin_for(100ms);
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(logged, "[system] 无法连接系统总线"), 1u) << logged;
}

}  // namespace
}  // namespace zorvane::testing
