#include "zv_core/base/store_writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace store = zv_core::store;

// A disk that writes down each buffer as "path=bytes" and holds every write until the test opens
// it, so the test knows which buffers are still waiting in the queue.
class HeldDisk {
 public:
  store::WriteFile write() {
    return [this](const fs::path& path, std::string_view bytes) -> zv_core::Result<void> {
      std::unique_lock lock(mutex_);
      written_.push_back(path.native() + "=" + std::string(bytes));
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      if (path == failing_) return zv_core::Error{{}, "No space left on device"};
      return zv_core::success();
    };
  }
  void fail(const fs::path& path) { failing_ = path; }
  // Returns once the writer thread has started the count-th write.
  void wait_started(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_.size() >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> written_;
  bool open_ = false;
  fs::path failing_;
};

TEST(StoreWriter, WritesInOrderAndANewerBufferReplacesOneNotYetStarted) {
  HeldDisk disk;
  std::optional<store::StoreWriter> writer(std::in_place, disk.write());
  const store::WriteOutcome a1 = writer->queue("a", "1");
  disk.wait_started(1);
  const store::WriteOutcome a2 = writer->queue("a", "2");
  const store::WriteOutcome b1 = writer->queue("b", "1");
  const store::WriteOutcome a3 = writer->queue("a", "3");
  disk.open();
  // Whoever waits for the replaced bytes hears once the newer ones are on disk.
  EXPECT_TRUE(a2.get().ok());
  EXPECT_EQ(disk.written(), (std::vector<std::string>{"a=1", "b=1", "a=3"}));
  EXPECT_TRUE(a3.get().ok());

  // Ending the writer writes what is still queued.
  const store::WriteOutcome b2 = writer->queue("b", "2");
  writer.reset();
  EXPECT_EQ(disk.written().back(), "b=2");
  EXPECT_EQ(b2.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  for (const store::WriteOutcome& outcome : {a1, b1, b2})
    EXPECT_TRUE(outcome.get().ok());
}

TEST(StoreWriter, AFailedWriteIsLoggedAndReportedToEveryoneWaitingForIt) {
  HeldDisk disk;
  disk.fail("data/progress.json");
  store::StoreWriter writer(disk.write());
  const store::WriteOutcome first = writer.queue("data/progress.json", "1");
  disk.wait_started(1);
  const store::WriteOutcome replaced = writer.queue("data/progress.json", "2");
  const store::WriteOutcome newest = writer.queue("data/progress.json", "3");
  const store::WriteOutcome other = writer.queue("data/library.json", "{}");
  testing::internal::CaptureStderr();
  disk.open();
  other.wait();
  const std::string log = testing::internal::GetCapturedStderr();

  for (const store::WriteOutcome& failed : {first, replaced, newest}) {
    ASSERT_FALSE(failed.get().ok());
    EXPECT_EQ(failed.get().error().message, "No space left on device");
  }
  EXPECT_TRUE(other.get().ok());
  EXPECT_EQ(log,
            "[store] 保存 progress.json 失败：No space left on device\n"
            "[store] 保存 progress.json 失败：No space left on device\n");
}

}  // namespace
