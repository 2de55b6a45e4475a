// A web process whose page is stuck in a script never hears that its program has gone, and only
// WebKit's own watchdog ends it some ten seconds later, still growing meanwhile. Here the program
// is this test binary run again as a child that opens a page through the real shell and web
// process module, starts an endless loop in it and names its web processes; whatever then ends
// the child (a kill, a crash, a termination request), each is killed with it, and the network
// process, which is never busy, ends too.

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
        out << program << " " << pid << "\n";
  }
  fs::rename(std::string(pid_file) + ".partial", pid_file);
  for (;;)
    g_main_context_iteration(nullptr, TRUE);
}

std::vector<std::pair<std::string, pid_t>> read_processes(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::pair<std::string, pid_t>> processes;
  std::string program;
  for (pid_t pid; in >> program >> pid;)
    processes.emplace_back(program, pid);
  return processes;
}

// How a child of this process ended, when it did within the limit; one still running then is
// killed, so no test run leaves it behind.
std::optional<int> end_status(pid_t pid) {
  const std::optional<int> status = zv_test::wait_child_exit(pid, 30s);
  if (!status) {
    ::kill(pid, SIGKILL);
    zv_test::wait_child_exit(pid, 30s);
  }
  return status;
}

TEST(WebProcessEnd, ABusyPageEndsWithItsProgramHoweverItEnds) {
  if (!std::getenv("DISPLAY") || std::getenv(kChildEnv)) GTEST_SKIP();
  // The crash case writes no core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The child's processes are handed to this one when it ends, so how each ended can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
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
    const auto processes = read_processes(pid_file);
    ASSERT_TRUE(std::any_of(processes.begin(), processes.end(), [](const auto& process) {
      return process.first == "WebKitWebProcess";
    }));
    ::kill(child, ending.sent);
    ASSERT_EQ(end_status(child), 128 + ending.ended_by);
    for (const auto& [program, pid] : processes) {
      SCOPED_TRACE(program);
      const std::optional<int> ended = end_status(pid);
      ASSERT_TRUE(ended) << pid << " outlived its program";
      // Killed by the kernel with its program, not ended later by its own watchdog.
      if (program == "WebKitWebProcess") {
        EXPECT_EQ(*ended, 128 + SIGKILL) << pid;
      }
    }
  }
}

}  // namespace
}  // namespace zorvane::testing
