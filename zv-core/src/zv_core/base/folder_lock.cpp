/*
 * Claims a data folder with an exclusive flock on a file inside it. Locking creates what is
 * missing and tries once without waiting; the open descriptor then carries the lock until the
 * FolderLock owning it is destroyed.
 */
#include "zv_core/base/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace zv_core::folder_lock {

FolderLock::~FolderLock() {
  // A moved-from lock holds -1 and has nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

bool FolderLock::covers(const std::filesystem::path& folder) const {
  struct stat held {};
  struct stat there {};
  if (::fstat(fd_, &held) != 0 || ::stat((folder / kLockFileName).c_str(), &there) != 0)
    return false;
  // Device and inode together identify a file, so a new file at the same path does not match.
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

Result<FolderLock> lock_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{{}, error.message()};
  // Read-only: a lock file already there is taken even where the folder may not be written.
  const int fd =
      ::open((folder / kLockFileName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return Error{{}, std::system_category().message(errno)};
  // Owns the descriptor from here on, so the failure returns below close it.
  FolderLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return Error{std::string(kHeld), "另一个 Zorvane 正在使用这个数据文件夹"};
    return Error{{}, std::system_category().message(errno)};
  }
  return lock;
}

}  // namespace zv_core::folder_lock
