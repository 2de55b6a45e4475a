/*
 * Keeps hold of a helper's standard input, waits for a child to be reaped, and finds helper
 * programs next to the executable. A descriptor passes from one HelperProcess to another by
 * moving, which leaves -1 behind so that the old object's destructor closes nothing.
 */
#include "core/helper_process.hpp"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace zorvane::helper {

std::optional<int> wait_reaped(const SharedChild& child, std::chrono::milliseconds limit) {
  std::unique_lock lock(child->mutex);
  // The condition is tested before sleeping, so a child already reaped returns at once; if the
  // limit passes first, the result is empty.
  child->reaped.wait_for(lock, limit, [&] { return child->wait_status.has_value(); });
  return child->wait_status;
}

HelperProcess::HelperProcess(SharedChild child, uint64_t generation, int stdin_fd, pid_t pid)
    : child_(std::move(child)), generation_(generation), stdin_fd_(stdin_fd), pid_(pid) {}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : child_(std::move(other.child_)),
      generation_(other.generation_),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      pid_(other.pid_) {}

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  // Assigning an object to itself would close the very descriptor it should keep. Otherwise the
  // old one is closed before it is overwritten, or it would leak.
  if (this != &other) {
    close_stdin();
    child_ = std::move(other.child_);
    generation_ = other.generation_;
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    pid_ = other.pid_;
  }
  return *this;
}

HelperProcess::~HelperProcess() {
  close_stdin();
}

void HelperProcess::close_stdin() {
  if (stdin_fd_ < 0) return;
  ::close(stdin_fd_);
  // Makes a second call do nothing; the number may by then belong to another open file.
  stdin_fd_ = -1;
}

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> find_helper_in(
    const std::optional<std::filesystem::path>& folder, std::string_view name) {
  if (!folder) return std::nullopt;
  std::filesystem::path path = *folder / std::string(name);
  std::error_code error;
  // With an error argument this returns false rather than throwing, so a path that cannot be
  // examined counts as not found.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace zorvane::helper
