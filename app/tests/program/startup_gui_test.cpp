// Program start and the forwarders with a display: the system notices on the bus, the exit
// wait, and the program itself started twice.

#include <signal.h>

#include <filesystem>

#include "gui_support.hpp"
#include "running_program.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

class ForwarderTest : public ShellTest {};

TEST_F(ForwarderTest, ScreenSaverSignalOnTheSessionBusBecomesANotice) {
  // Watching comes first, because the bus does not keep signals for later subscribers.
  wiring_->watch_system_notices();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) GTEST_SKIP() << "no session bus";
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver", "ActiveChanged",
                                g_variant_new("(b)", TRUE), nullptr);
  // Emitting only queues the message; the flush blocks until it has been written out to the bus.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  EXPECT_TRUE(spin_until([&] { return log_->has_event("notice:0"); }, 10s));
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver", "ActiveChanged",
                                g_variant_new("(b)", FALSE), nullptr);
  EXPECT_TRUE(spin_until([&] { return log_->has_event("notice:1"); }, 10s));
  // Gives back the reference that g_bus_get_sync handed out.
  g_object_unref(bus);
}

// The three calls are made before any spinning, so their effects may still be pending when they
// return; the wait ends once all three are in the log.
TEST_F(ForwarderTest, ForwardersPostOneJobEach) {
  wiring_->forward_second_launch();
  wiring_->post_system_notice(program::SystemNotice::screens_changed);
  wiring_->post_quit();
  EXPECT_TRUE(spin_until([&] {
    return log_->has_event("reopen") && log_->has_event("notice:4") && log_->has_event("quit");
  }));
}

// The log is checked right after finish returns, with no spinning, so the save must be done by
// then.
TEST_F(ForwarderTest, ExitWaitsForTheSaveJob) {
  wiring_->finish(10s);
  EXPECT_TRUE(log_->has_event("saved"));
}

TEST_F(ForwarderTest, ExitEndsAtOnceWhenTheCoreIsGone) {
  core_->stop();
  core_.reset();
  // The receiver went with the core thread: the save job is dropped with its signal, so the
  // wait ends at once instead of after its limit.
  const auto start = std::chrono::steady_clock::now();
  // The limit is twice the time allowed below, so a wait that ran to its limit cannot pass, while
  // a slow machine still has room.
  wiring_->finish(60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(log_->has_event("saved"));
}

// Waits for the program's data folder: it is made once the program has set up its quit signals
// and started its core, so a signal sent after it is an orderly quit.
bool wait_for_folder(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
  // The folder does not exist until the program makes it, so its parent is watched and the
  // folder's existence is the condition that ends the wait.
  return zv_test::wait_for_change(
      folder.parent_path(), [&] { return std::filesystem::exists(folder); }, limit);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The process id keeps test processes that run at the same time out of each other's home.
    home_ = std::filesystem::temp_directory_path() / ("zv-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
  }
  // Runs after a skipped set-up too; home_ is still empty then and there is nothing to remove.
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(ProgramTest, SecondLaunchHandsOverAndEndsAndAQuitSignalEndsTheFirst) {
  // An empty ZV_USER_DATA counts as unset, which keeps the single-instance guard on, and an empty
  // XDG_DATA_HOME sends the data folder to .local/share under HOME.
  const std::vector<std::string> env{"HOME=" + home_.string(), "ZV_USER_DATA=", "XDG_DATA_HOME="};
  RunningProgram first(env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_for_folder(home_ / ".local/share/Zorvane", 60s));
  // No exit status within the wait means the program still runs. Without this check, a first
  // instance that had already ended would make the second one's behaviour meaningless.
  ASSERT_FALSE(first.wait_exit(10ms).has_value()) << "the first instance ended by itself";
  RunningProgram second(env);
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0));
  // Half a second gives the first instance time to receive the second launch, so an exit caused by
  // the handover would show here.
  EXPECT_FALSE(first.wait_exit(500ms).has_value());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0));
}

// Both share one HOME and differ in their data folder. A non-empty override turns the
// single-instance guard off, so the second start does not hand over to the first.
TEST_F(ProgramTest, WithADataFolderOverrideInstancesRunSideBySide) {
  RunningProgram first({"HOME=" + home_.string(), "ZV_USER_DATA=" + (home_ / "a").string()});
  ASSERT_TRUE(wait_for_folder(home_ / "a", 60s));
  RunningProgram second({"HOME=" + home_.string(), "ZV_USER_DATA=" + (home_ / "b").string()});
  ASSERT_TRUE(wait_for_folder(home_ / "b", 60s)) << "the second instance did not start";
  EXPECT_FALSE(second.wait_exit(10ms).has_value());
  EXPECT_FALSE(first.wait_exit(10ms).has_value());
  // One instance gets SIGINT and the other SIGTERM, so both signals are shown to end in exit code
  // 0.
  first.signal(SIGINT);
  second.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0));
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0));
}

TEST(ProgramWithoutDisplay, StopsWithTheStartFailureMessage) {
  // Both display variables are removed, as either could let the toolkit find a display. popen
  // reads standard output alone, so standard error is joined to it.
  const std::string command =
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY ZV_USER_DATA=/tmp/x ") + ZV_BINARY_DIR +
      "/app/zorvane 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  // Reads to the end of the output before pclose; closing earlier could cut the program off while
  // it still writes.
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, got);
  // pclose waits for the command and returns a wait status, from which WEXITSTATUS takes the exit
  // code.
  const int status = pclose(pipe);
  EXPECT_NE(output.find("Zorvane 启动失败"), std::string::npos) << output;
  EXPECT_NE(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zorvane::testing

namespace zorvane::testing {
namespace {

TEST_F(ForwarderTest, UserClosingAWindowIsToldAndTheWindowGoes) {
  bool asked = false;
  shell::WindowSpec spec;
  spec.label = "lookup";
  spec.url = shell::page_url("t/index.html");
  spec.on_close_request = [&] { asked = true; };
  ASSERT_TRUE(app_->build_window(spec));
  spin_for(200ms);
  // Asks for the close as the window's close button would. The request is handled later, hence the
  // spinning before each check.
  gtk_window_close(GTK_WINDOW(app_->gtk_window("lookup")));
  EXPECT_TRUE(spin_until([&] { return asked; }, 5s));
  EXPECT_TRUE(spin_until([&] { return log_->has_event("destroyed:lookup"); }, 5s));
  EXPECT_FALSE(app_->has_window("lookup"));
}

}  // namespace
}  // namespace zorvane::testing
