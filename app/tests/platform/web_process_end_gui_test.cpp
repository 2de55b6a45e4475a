// A web process whose page is stuck in a script never hears that its program has gone. Here
// the program is this test binary run again as a child that opens a page through the real shell
// and web process module, starts an endless loop in it and names its web processes; whatever
// then ends the child (a kill, a crash, a termination request), none of them is left running.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "core_fixture.hpp"
#include "file_events.hpp"
#include "gui_support.hpp"
#include "process_tree.hpp"

extern char** environ;

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildEnv = "ZV_BUSY_PAGE_PIDS";

// A kill()-sent SIGSEGV is no crash: the script engine's own fault handler sees no fault of its
// own and carries on. A real crash is a bad access, which the child makes on this signal, through
// a pointer the compiler cannot see is null.
constexpr int kCrashSignal = SIGUSR1;
int* volatile nowhere = nullptr;

class BusyPageChild : public ShellTest {};

// Only as the child: the file names the web processes once the loop has begun.
TEST_F(BusyPageChild, RunsAnEndlessScriptUntilEnded) {
  const char* pid_file = std::getenv(kChildEnv);
  if (pid_file == nullptr) GTEST_SKIP() << "run by the test below";
  std::signal(kCrashSignal, [](int) { *nowhere = 0; });
  WebKitWebView* view = open("busy");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(page_js(view, "1")["value"], 1);
  // A posted message leaves the web process at once, while a title waits for a turn of its
  // event loop that the endless loop never gives.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "looping"));
  bool looping = false;
  g_signal_connect_swapped(content, "script-message-received::looping",
                           G_CALLBACK(+[](bool* flag) { *flag = true; }), &looping);
  webkit_web_view_evaluate_javascript(
      view, "window.webkit.messageHandlers.looping.postMessage(1); for (;;) {}", -1, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(spin_until([&] { return looping; }));
  {
    std::ofstream out(std::string(pid_file) + ".partial");
    for (const char* program : {"WebKitWebProcess", "WebKitNetworkProcess"})
      for (pid_t pid : descendants_running(program))
        out << pid << "\n";
  }
  fs::rename(std::string(pid_file) + ".partial", pid_file);
  for (;;)
    g_main_context_iteration(nullptr, TRUE);
}

std::vector<pid_t> read_pids(const fs::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;)
    pids.push_back(pid);
  return pids;
}

TEST(WebProcessEnd, ABusyPageEndsWithItsProgramHoweverItEnds) {
  if (!std::getenv("DISPLAY") || std::getenv(kChildEnv)) GTEST_SKIP();
  // The crash case writes no core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct Ending {
    int sent;
    int ended_by;
  };
  for (const Ending ending :
       {Ending{SIGKILL, SIGKILL}, Ending{kCrashSignal, SIGSEGV}, Ending{SIGTERM, SIGTERM}}) {
    SCOPED_TRACE(strsignal(ending.ended_by));
    TempFolder temp;
    const fs::path pid_file = temp.path() / "pids";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=BusyPageChild.*";
    std::string env_entry = std::string(kChildEnv) + "=" + pid_file.string();
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      envp.push_back(*e);
    envp.push_back(env_entry.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    const bool named = zv_test::wait_for_change(
        temp.path(), [&] { return fs::exists(pid_file); }, 60s);
    if (!named) ::kill(child, SIGKILL);
    ASSERT_TRUE(named) << "the child did not start its page";
    const std::vector<pid_t> pids = read_pids(pid_file);
    ASSERT_FALSE(pids.empty());
    ::kill(child, ending.sent);
    const std::optional<int> status = zv_test::wait_child_exit(child, 30s);
    if (!status) {
      ::kill(child, SIGKILL);
      zv_test::wait_child_exit(child, 30s);
    }
    ASSERT_EQ(status, 128 + ending.ended_by);
    for (pid_t pid : pids) {
      const bool ended = zv_test::wait_process_end(pid, 20s);
      if (!ended) ::kill(pid, SIGKILL);
      EXPECT_TRUE(ended) << "web process " << pid << " outlived its program";
    }
  }
}

}  // namespace
}  // namespace zorvane::testing
