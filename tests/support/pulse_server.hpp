#pragma once
// A private PulseAudio server for tests that play or watch sound: a null sink "zv_null" (its
// monitor "zv_null.monitor" carries what was played) and a null source "zv_null_in", reachable
// through PULSE_SERVER for this process and its children, stopped with the object.
//
// The server is started with --daemonize, whose parent exits only once the daemon has loaded
// its modules and listens: waiting for that exit is waiting for readiness, with no polling.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_env.hpp"
#include "test_files.hpp"

extern char** environ;

namespace zv_test {

class PulseServer {
 public:
  PulseServer() {
    const std::string dir = folder_.path().string();
    server_ = "unix:" + dir + "/native";
    write_file(folder_.path() / "server.pa", startup_script(dir));
    pid_t starter = spawn_daemon(dir);
    int status = 0;
    if (starter <= 0 || ::waitpid(starter, &status, 0) != starter || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return;
    }
    std::ifstream(folder_.path() / "pid") >> daemon_pid_;
    env_.emplace("PULSE_SERVER", server_.c_str());
  }

  ~PulseServer() { stop(); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return daemon_pid_ > 0; }
  const std::string& server() const { return server_; }
  static constexpr const char* sink = "zv_null";
  static constexpr const char* monitor = "zv_null.monitor";
  static constexpr const char* source = "zv_null_in";
  // The daemon's log, for a failing test's message.
  std::string log() const { return read_file(folder_.path() / "log"); }

 private:
  static std::string startup_script(const std::string& dir) {
    return "load-module module-native-protocol-unix socket=" + dir +
           "/native auth-anonymous=1\n"
           "load-module module-null-sink sink_name=zv_null\n"
           "load-module module-null-source source_name=zv_null_in\n"
           "set-default-sink zv_null\n"
           "set-default-source zv_null_in\n";
  }

  pid_t spawn_daemon(const std::string& dir) const {
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "-F",
                                     dir + "/server.pa",
                                     "--daemonize=yes",
                                     "--use-pid-file=yes",
                                     "--exit-idle-time=-1",
                                     "--system=no",
                                     "--disable-shm=yes",
                                     "--log-target=file:" + dir + "/log"};
    std::vector<std::string> env;
    for (char** item = environ; *item != nullptr; ++item) {
      if (!std::string_view(*item).starts_with("DBUS_SESSION_BUS_ADDRESS="))
        env.emplace_back(*item);
    }
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"}) {
      env.push_back(std::string(name) + "=" + dir);
    }
    // Each server claims org.PulseAudio1 on the session bus, so two tests sharing a bus would
    // refuse each other; a bus that is not there leaves the server without the name, and the
    // tests never ask it.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus");
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      return -1;
    }
    return pid;
  }

  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
      out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  }

  // The daemon is not our child, so its end is watched through a pidfd.
  void stop() {
    env_.reset();
    if (daemon_pid_ <= 0) return;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, daemon_pid_, 0));
    ::kill(daemon_pid_, SIGTERM);
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      if (::poll(&ended, 1, 10000) == 0) ::kill(daemon_pid_, SIGKILL);
      ::close(pidfd);
    }
    daemon_pid_ = 0;
  }

  TempFolder folder_;
  std::string server_;
  pid_t daemon_pid_ = 0;
  std::optional<ScopedEnv> env_;
};

}  // namespace zv_test
