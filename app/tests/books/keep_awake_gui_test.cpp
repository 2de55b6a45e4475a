/*
 * Checks over the D-Bus session bus that holding the display awake returns the screen saver
 * service's cookie, that releasing hands the same cookie back, and that with no service there is
 * no cookie to release.
 */
#include "platform/keep_awake.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "screen_saver_service.hpp"

namespace {

using zorvane::testing::FakeScreenSaver;

TEST(KeepAwake, TheScreenSaverServiceSeesInhibitAndUnInhibit) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-display";
  FakeScreenSaver service;
  const auto cookie = zorvane::mac::inhibit_display_sleep("Zorvane 正在读书");
  // The fake service hands out 42, so this value must have come over the bus.
  ASSERT_EQ(cookie, std::optional<uint32_t>(42));
  zorvane::mac::release_display_sleep(*cookie);
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{"Inhibit Zorvane Zorvane 正在读书", "UnInhibit 42"}));
}

TEST(KeepAwake, WithoutTheServiceNothingIsHeld) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-display";
  EXPECT_FALSE(zorvane::mac::inhibit_display_sleep("Zorvane 正在读书"));
}

}  // namespace
