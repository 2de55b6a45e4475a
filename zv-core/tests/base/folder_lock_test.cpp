#include "zv_core/base/folder_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace folder_lock = zv_core::folder_lock;
using zv_test::TempFolder;

std::string failure_reason(const fs::path& folder) {
  auto lock = folder_lock::lock_folder(folder);
  return lock ? std::string("locked") : lock.error().reason;
}

// One holder per folder at a time, whatever folder is next to it; the lock goes with its holder,
// and a child process started while it was held does not keep it.
TEST(FolderLock, OneHolderPerFolderUntilItLetsGo) {
  TempFolder temp;
  const fs::path data = temp.path() / "data";
  const fs::path other = temp.path() / "other";
  std::optional<folder_lock::FolderLock> held;
  {
    auto lock = folder_lock::lock_folder(data);
    ASSERT_TRUE(lock.ok()) << lock.error().message;
    held.emplace(std::move(*lock));
  }
  EXPECT_TRUE(fs::exists(data / folder_lock::kLockFileName));
  EXPECT_EQ(failure_reason(data), folder_lock::kHeld);
  EXPECT_EQ(failure_reason(other), "locked");

  std::string sleep = "/bin/sleep";
  std::string seconds = "30";
  char* argv[] = {sleep.data(), seconds.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, sleep.c_str(), nullptr, nullptr, argv, environ), 0);
  held.reset();
  EXPECT_EQ(failure_reason(data), "locked");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(FolderLock, AFolderThatCannotBeMadeGivesTheSystemsText) {
  TempFolder temp;
  zv_test::write_file(temp.path() / "file", "x");
  auto lock = folder_lock::lock_folder(temp.path() / "file" / "data");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().reason, "");
  EXPECT_FALSE(lock.error().message.empty());
}

}  // namespace

// The lock stays with the file it was taken on: a folder moved away takes it along, and the path
// is covered again only by a lock taken anew there.
TEST(FolderLock, CoversItsFolderOnlyWhileItsLockFileIsAtThePath) {
  TempFolder temp;
  const fs::path data = temp.path() / "data";
  auto lock = folder_lock::lock_folder(data);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_TRUE(lock->covers(data));
  fs::rename(data, temp.path() / "moved");
  EXPECT_FALSE(lock->covers(data));
  EXPECT_TRUE(lock->covers(temp.path() / "moved"));
  auto again = folder_lock::lock_folder(data);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(lock->covers(data));
  EXPECT_TRUE(again->covers(data));
  fs::remove_all(temp.path() / "moved");
  EXPECT_FALSE(lock->covers(temp.path() / "moved"));
}
