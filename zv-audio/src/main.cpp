// zv-audio: prints a line each time the set of processes that play sound or use a microphone
// changes, and ends when its standard input ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "alsa.hpp"
#include "lines.hpp"
#include "pulse.hpp"

namespace zv_audio {

namespace {

// Without a sound server nothing announces changes: the cards are read this often, and the
// server is looked for again.
constexpr int kDeviceModePollMs = 500;
// A change notice comes at the start of a change; one more read this much later sees how it
// settled.
constexpr int kSettleMs = 80;

struct WakePipe {
  int read_fd = -1;
  int write_fd = -1;
};

WakePipe make_wake_pipe() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
  return {fds[0], fds[1]};
}

void write_all(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

void drain(int fd) {
  char buffer[256];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// One pass: the line of what is seen now when it differs from the last. True in process mode.
bool report_once(PulseLink& pulse, LastReport& last) {
  if (pulse.connect()) {
    if (std::optional<ServerView> view = pulse.read_view()) {
      const auto path_of = [&](int32_t pid) { return process_path(*view, pid, "/proc"); };
      if (auto line = last.process(process_report(*view), path_of)) write_all(*line);
      return true;
    }
  }
  if (auto line = last.device(read_alsa("/proc/asound"))) write_all(*line);
  return false;
}

enum class Woken { input_ended, by_change, otherwise };

Woken wait(const WakePipe& wake, int timeout_ms) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.read_fd, POLLIN, 0}};
  const nfds_t count = wake.read_fd >= 0 ? 2 : 1;
  if (::poll(fds, count, timeout_ms) <= 0) return Woken::otherwise;
  if (fds[0].revents != 0) {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return Woken::input_ended;
  }
  if (count == 2 && fds[1].revents != 0) {
    drain(wake.read_fd);
    return Woken::by_change;
  }
  return Woken::otherwise;
}

int run() {
  ::signal(SIGPIPE, SIG_DFL);
  const WakePipe wake = make_wake_pipe();
  PulseLink pulse(wake.write_fd);
  LastReport last;
  bool settling = false;
  while (true) {
    const bool process_mode = report_once(pulse, last);
    const int timeout = !process_mode ? kDeviceModePollMs : settling ? kSettleMs : -1;
    const Woken woken = wait(wake, timeout);
    if (woken == Woken::input_ended) return 0;
    settling = woken == Woken::by_change;
  }
}

}  // namespace

}  // namespace zv_audio

int main() {
  return zv_audio::run();
}
