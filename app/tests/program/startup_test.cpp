// The start's rules without a display: where the data folder is, who guards a single
// instance, and which system signals are notices.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/startup.hpp"

namespace zorvane::testing {
namespace {

// The override wins, then an absolute XDG folder, then HOME. Null and empty count alike as unset.
// With nothing set the result stays a relative path.
TEST(DataFolder, Table) {
  struct Case {
    const char* user_data;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // A relative override is resolved against the current folder, so "data" becomes here + "/data",
  // whereas a relative XDG value is ignored and HOME is used.
  const std::string here = std::filesystem::current_path().string();
  const std::vector<Case> cases{
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/Zorvane"},
      {"", nullptr, "/home/u", "/home/u/.local/share/Zorvane"},
      {nullptr, "/xdg", "/home/u", "/xdg/Zorvane"},
      {nullptr, "relative", "/home/u", "/home/u/.local/share/Zorvane"},
      {nullptr, "", "/home/u", "/home/u/.local/share/Zorvane"},
      {nullptr, nullptr, nullptr, ".local/share/Zorvane"},
      {"/tmp/data", "/xdg", "/home/u", "/tmp/data"},
      {"data", "/xdg", "/home/u", here + "/data"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program::resolve_data_folder(c.user_data, c.xdg, c.home).string(), c.expected)
        << (c.user_data ? c.user_data : "(unset)");
  // The guard follows the same reading of the override: null and empty keep it, any other value in
  // these checks drops it.
  EXPECT_TRUE(program::wants_single_instance(nullptr));
  EXPECT_TRUE(program::wants_single_instance(""));
  EXPECT_FALSE(program::wants_single_instance("data"));
}

TEST(SystemNotices, SignalTable) {
  using program::SystemNotice;
  struct Case {
    const char* interface;
    const char* member;
    // The signal's boolean argument. It tells going to sleep from waking, and a screen saver
    // starting from one ending; the Lock and Unlock rows pass false.
    bool flag;
    std::optional<SystemNotice> expected;
  };
  // Interface and member must match as a pair: Lock is a notice from the login session but nothing
  // from the login manager. The screen saver's two states give the same notices as Lock and
  // Unlock.
  const std::vector<Case> cases{
      {"org.freedesktop.login1.Session", "Lock", false, SystemNotice::screen_locked},
      {"org.freedesktop.login1.Session", "Unlock", false, SystemNotice::screen_unlocked},
      {"org.freedesktop.login1.Manager", "PrepareForSleep", true, SystemNotice::will_sleep},
      {"org.freedesktop.login1.Manager", "PrepareForSleep", false, SystemNotice::did_wake},
      {"org.freedesktop.ScreenSaver", "ActiveChanged", true, SystemNotice::screen_locked},
      {"org.freedesktop.ScreenSaver", "ActiveChanged", false, SystemNotice::screen_unlocked},
      {"org.freedesktop.login1.Manager", "Lock", false, std::nullopt},
      {"org.freedesktop.ScreenSaver", "WakeUpScreen", false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program::notice_for_signal(c.interface, c.member, c.flag), c.expected)
        << c.interface << " " << c.member;
}

}  // namespace
}  // namespace zorvane::testing
