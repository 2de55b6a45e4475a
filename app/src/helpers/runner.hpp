#pragma once
// helpers/: the helper programs as the main program sees them: this runner, and the links to
// zv-touchbar and zv-audio with their stop protocol and crash rule.
//
// The runner of the helper programs: finds a helper next to the running executable, starts it
// on three pipes, turns each line of its output into a job on the core channel (followed by
// exactly one exit job), logs its error output and writes lines to it.

#include <sys/types.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/channel.hpp"

namespace zorvane::helper {

// The child process as the output reader and the core thread both see it. The reader reaps the
// process under the mutex; until then the pid cannot be reused by another process.
struct ChildHandle {
  std::mutex mutex;
  std::condition_variable reaped;  // notified once wait_status is set
  pid_t pid = 0;
  std::optional<int> wait_status;  // set once reaped
};
using SharedChild = std::shared_ptr<ChildHandle>;

// The wait status once the reader has reaped the child; nothing if that has not happened within
// the limit.
std::optional<int> wait_reaped(const SharedChild& child, std::chrono::milliseconds limit);

// A started helper, owned by the link that started it. Dropping it closes its stdin; it neither
// waits for nor kills the process.
class HelperProcess {
 public:
  HelperProcess(SharedChild child, uint64_t generation, int stdin_fd, pid_t pid);
  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&& other) noexcept;
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess();

  const SharedChild& child() const { return child_; }
  uint64_t generation() const { return generation_; }
  int stdin_fd() const { return stdin_fd_; }
  pid_t pid() const { return pid_; }
  void close_stdin();

 private:
  SharedChild child_;
  uint64_t generation_ = 0;
  int stdin_fd_ = -1;
  pid_t pid_ = 0;
};

using LineCallback = std::function<void(core::CoreState&, uint64_t generation, std::string line)>;
using ExitCallback = std::function<void(core::CoreState&, uint64_t generation)>;

struct SpawnError {
  enum class Kind { not_found, system };
  Kind kind = Kind::system;
  std::string text;
};

struct SpawnResult {
  std::optional<HelperProcess> process;
  SpawnError error;  // meaningful only without a process
};

// Gives the child up to `grace` to end, then kills it if it still runs and waits briefly for the
// kill to take.
void end_child(const SharedChild& child, std::chrono::milliseconds grace);

// Where the helpers live: the folder of the running executable as the system reports it.
std::optional<std::filesystem::path> executable_folder();
// The folder joined with the name, when that is an existing regular file (links followed).
std::optional<std::filesystem::path> find_helper_in(
    const std::optional<std::filesystem::path>& folder, std::string_view name);

// Thread names are capped at 15 bytes by the system; a longer name is cut.
void name_thread(pthread_t thread, const std::string& name);

// Splits a byte stream into lines: the line feed and a carriage return right before it are
// removed; bytes after the last line feed form a final line at the end.
class LineSplitter {
 public:
  // Calls `emit` with each complete line; an `emit` answering false ends the stream.
  template <class Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    // Only the new bytes are searched, so a long line costs linear time.
    size_t search_from = pending_.size();
    pending_.append(bytes);
    size_t start = 0;
    for (size_t feed = pending_.find('\n', search_from); feed != std::string::npos;
         feed = pending_.find('\n', start)) {
      size_t end = feed;
      if (end > start && pending_[end - 1] == '\r') --end;
      if (!emit(std::string(pending_, start, end - start))) {
        pending_.clear();
        return;
      }
      start = feed + 1;
    }
    pending_.erase(0, start);
  }
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

}  // namespace zorvane::helper
