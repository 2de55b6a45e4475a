// Start at login: where the autostart entry lives, and that no program path, however odd,
// changes the command the entry runs.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "platform/autostart.hpp"
#include "scoped_env.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// The Exec value read back as a desktop environment does: string escapes undone by the key
// file reader, "%%" turned into "%", then split into arguments by shell quoting rules.
std::vector<std::string> launched_argv(const fs::path& entry) {
  // A file that fails to load, a missing Exec key and a command the shell parser rejects all end
  // in an empty argv. It can never equal a one-path vector, so callers see a mismatch rather than
  // a crash.
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    for (const char* p = exec; p && *p; ++p) {
      expanded += *p;
      // Steps over the second percent of a pair, so "100%%/%%f" reads back as "100%/%f". A lone
      // percent is copied as it stands.
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    g_free(exec);
    gint argc = 0;
    gchar** parsed = nullptr;
    if (g_shell_parse_argv(expanded.c_str(), &argc, &parsed, nullptr)) {
      for (gint i = 0; i < argc; ++i)
        argv.emplace_back(parsed[i]);
      g_strfreev(parsed);
    }
  }
  g_key_file_free(file);
  return argv;
}

// Null, empty and relative values of the first argument all fall back to .config under the home
// folder; only an absolute one is used.
TEST(LoginItemPath, UnderXdgConfigHomeElseDotConfig) {
  EXPECT_EQ(login_item::entry_path("/cfg", "/home/u"), fs::path("/cfg/autostart/zorvane.desktop"));
  EXPECT_EQ(login_item::entry_path(nullptr, "/home/u"),
            fs::path("/home/u/.config/autostart/zorvane.desktop"));
  EXPECT_EQ(login_item::entry_path("", "/home/u"),
            fs::path("/home/u/.config/autostart/zorvane.desktop"));
  EXPECT_EQ(login_item::entry_path("relative/cfg", "/home/u"),
            fs::path("/home/u/.config/autostart/zorvane.desktop"));
}

TEST(LoginItemExec, QuotesAndEscapesEveryReservedCharacter) {
  struct Case {
    std::string program;
    std::string exec;
  };
  // Two layers of escaping stack up here. Shell quoting turns a double quote into \" and the key
  // file's string escape then doubles that backslash, giving \\". A backslash is itself doubled by
  // both layers, so one becomes four. Percent signs are doubled instead, and spaces need only the
  // surrounding quotes.
  const Case cases[] = {
      {"/usr/bin/zorvane", R"("/usr/bin/zorvane")"},
      {"/opt/My Apps/zorvane", R"("/opt/My Apps/zorvane")"},
      {R"(/opt/say "hi"/zorvane)", R"("/opt/say \\"hi\\"/zorvane")"},
      {R"(/opt/back\slash/zorvane)", R"("/opt/back\\\\slash/zorvane")"},
      {"/opt/$HOME/zorvane", R"("/opt/\\$HOME/zorvane")"},
      {"/opt/100%/%f", R"("/opt/100%%/%%f")"},
      {"/opt/`id`/zorvane", R"("/opt/\\`id\\`/zorvane")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(login_item::exec_value(c.program), c.exec) << c.program;
  // The byte 0xff can't occur in UTF-8, so this path gets no value at all rather than an altered
  // command.
  EXPECT_FALSE(login_item::exec_value("/opt/\xff/zorvane").has_value());
  EXPECT_FALSE(login_item::exec_value("").has_value());
}

TEST(LoginItemExec, EveryOddPathStartsExactlyThatProgram) {
  TempFolder folder;
  const fs::path entry = folder.path() / "autostart" / "zorvane.desktop";
  const std::string paths[] = {
      "/usr/bin/zorvane",
      "/opt/My Apps/zorvane",
      R"(/opt/"quoted" and 'single'/zorvane)",
      R"(/opt/back\slash\\double/zorvane)",
      "/opt/$HOME/${PATH}/zorvane",
      "/opt/100%/%f %u %%/zorvane",
      "/opt/`rm -rf x`;|&<>*?#()~/zorvane",
      "/opt/tab\there/new\nline/zorvane",
      "/opt/终端 应用/zorvane",
  };
  // Each round registers over the entry left by the one before, so this also checks that an
  // existing entry is replaced.
  for (const std::string& path : paths) {
    ASSERT_TRUE(login_item::register_entry(entry, path).ok()) << path;
    EXPECT_EQ(launched_argv(entry), std::vector<std::string>{path}) << path;
    EXPECT_TRUE(login_item::is_registered(entry, path)) << path;
  }
  EXPECT_FALSE(login_item::is_registered(entry, "/usr/bin/other"));
}

// Points XDG_CONFIG_HOME into a temporary folder, so the calls without a path work there and not
// in the user's own autostart folder. The folder must be declared first, because the variable's
// initializer reads its path.
class LoginItemEnvironment : public ::testing::Test {
 protected:
  fs::path entry() const { return folder_.path() / "autostart" / "zorvane.desktop"; }

  TempFolder folder_;
  zv_test::ScopedEnv config_home_{"XDG_CONFIG_HOME", folder_.path().c_str()};
};

TEST_F(LoginItemEnvironment, SwitchingOnWritesAnEntryForThisProgramAndOffRemovesIt) {
  EXPECT_FALSE(login_item::is_registered());
  login_item::apply(true);
  ASSERT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(login_item::is_registered());
  // The running program here is the test binary, so the expected path comes from /proc/self/exe
  // and not from a fixed name.
  EXPECT_EQ(launched_argv(entry()),
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()});

  login_item::apply(false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(login_item::is_registered());
  login_item::apply(false);  // nothing to remove is no failure
}

TEST_F(LoginItemEnvironment, AnEntryForAnotherProgramDoesNotCount) {
  // The entry sits at the right place but runs something else, so the file's existence alone must
  // not count as registered.
  ASSERT_TRUE(login_item::register_entry(entry(), "/usr/bin/someone-else").ok());
  EXPECT_FALSE(login_item::is_registered());
}

}  // namespace
}  // namespace zorvane::testing
