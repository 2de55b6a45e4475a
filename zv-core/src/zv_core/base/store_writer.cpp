#include "zv_core/base/store_writer.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "zv_core/base/log.hpp"

namespace zv_core::store {

StoreWriter::StoreWriter(WriteFile write) : write_(std::move(write)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "store-writer");
    run();
  });
}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

WriteOutcome StoreWriter::queue(std::filesystem::path path, std::string bytes) {
  std::promise<Result<void>> promise;
  WriteOutcome outcome = promise.get_future().share();
  Job job{std::move(path), std::move(bytes), {}};
  // Freed once the lock is let go: a large buffer's pages take a while to give back.
  std::string replaced;
  {
    std::lock_guard lock(mutex_);
    const auto older = std::find_if(queue_.begin(), queue_.end(), [&](const Job& waiting) {
      return waiting.path.native() == job.path.native();
    });
    if (older != queue_.end()) {
      job.waiting = std::move(older->waiting);
      replaced = std::move(older->bytes);
      queue_.erase(older);
    }
    job.waiting.push_back(std::move(promise));
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return outcome;
}

void StoreWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    write(job);
    lock.lock();
  }
}

void StoreWriter::write(Job& job) {
  const Result<void> written = write_(job.path, job.bytes);
  // Logged before anyone waiting hears of it, so the line comes before whatever they log.
  if (!written) log_failed_save(job.path, written.error());
  // The buffer of a large file would otherwise stay with the process after every save.
  job.bytes = std::string();
  release_freed_memory();
  for (std::promise<Result<void>>& waiting : job.waiting)
    waiting.set_value(written);
}

void log_failed_save(const std::filesystem::path& path, const Error& error) {
  log::line("[store] 保存 " + file_name_text(path) + " 失败：" + error.message);
}

StoreWriter& process_writer() {
  static StoreWriter* const writer = new StoreWriter(save_file);
  return *writer;
}

}  // namespace zv_core::store
