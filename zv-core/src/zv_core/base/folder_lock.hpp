#pragma once
// One program per data folder: an advisory lock on a file inside the folder, held for the life of
// the process. The kernel lets it go when the process ends, however it ends, so a killed program
// never leaves a lock behind; the descriptor is closed on exec, so no child keeps it.

#include <filesystem>
#include <string_view>

#include "zv_core/base/result.hpp"

namespace zv_core::folder_lock {

inline constexpr std::string_view kLockFileName = "zorvane.lock";
// The reason of the failure when another process holds the folder.
inline constexpr std::string_view kHeld = "held";

class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {}
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  // The lock file at the folder's path is the one this lock holds: false once the folder was
  // moved or removed, since the lock goes with the file it was taken on, not with the path.
  bool covers(const std::filesystem::path& folder) const;

 private:
  int fd_;
};

// Takes the folder's lock, making the folder and its lock file when they are missing. Another
// process holding it gives the failure kHeld; any other failure has the system's text.
Result<FolderLock> lock_folder(const std::filesystem::path& folder);

}  // namespace zv_core::folder_lock
