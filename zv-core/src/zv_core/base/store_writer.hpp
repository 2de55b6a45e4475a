#pragma once
// The writer thread: durable whole-file writes handed over as finished bytes, so the thread that
// serialised them never waits on the disk.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zv_core/base/store.hpp"

namespace zv_core::store {

// The durable write the thread runs for each buffer; tests hand in their own.
using WriteFile = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;

class StoreWriter {
 public:
  explicit StoreWriter(WriteFile write);
  // Writes everything still queued before the thread ends.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Buffers reach the disk one at a time, in the order they were queued. Bytes for a path whose
  // earlier buffer has not been started yet replace it and go to the end of the queue, so the
  // files on disk always change in the order of the saves; whoever waits for the replaced bytes
  // gets the outcome of the newer ones.
  WriteOutcome queue(std::filesystem::path path, std::string bytes);

 private:
  struct Job {
    std::filesystem::path path;
    std::string bytes;
    std::vector<std::promise<Result<void>>> waiting;
  };

  void run();
  void write(Job& job);

  WriteFile write_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's one writer, started on first use and never ended: the program ends without
// running destructors, so whatever must be on disk by then is waited for (finish_writes).
StoreWriter& process_writer();
// The log line of a save that did not reach the disk.
void log_failed_save(const std::filesystem::path& path, const Error& error);

}  // namespace zv_core::store
