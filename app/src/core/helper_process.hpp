#pragma once
// A started helper process as the core state holds it: the handle the output reader and the core
// thread share, and the link's own record of the process, and where the helper programs are
// found. The helper runner starts and ends them; the state only keeps them.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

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

// Where the helpers live: the folder of the running executable as the system reports it.
std::optional<std::filesystem::path> executable_folder();
// The folder joined with the name, when that is an existing regular file (links followed).
std::optional<std::filesystem::path> find_helper_in(
    const std::optional<std::filesystem::path>& folder, std::string_view name);

}  // namespace zorvane::helper
