#pragma once
// The inbox folder's file watcher: inotify read on a thread of its own. It tells only that
// something in the folder changed, once per batch of events the kernel hands over; the owner
// turns that into a debounced rescan on the core thread, so the watcher never touches the
// library and never waits on the core.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zv_core::inbox {

class Watcher;

struct WatchResult {
  std::unique_ptr<Watcher> watcher;
  // The system's error text when the watcher could not be created or could not watch.
  std::string error;
};

class Watcher {
 public:
  // Both run on the watcher's thread and must return quickly (post a job, set a flag).
  using OnChange = std::function<void()>;
  using OnError = std::function<void(const std::string& message)>;

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Stops the thread first, so no callback runs once the watcher is gone.
  ~Watcher();

  // Ends the thread and waits for it; the thread only ever blocks in poll, so this returns at
  // once. A second call does nothing.
  void stop();

 private:
  friend WatchResult watch_folder(const std::filesystem::path& folder, OnChange on_change,
                                  OnError on_error);
  Watcher(int inotify_fd, int stop_fd, OnChange on_change, OnError on_error);
  void run();

  int inotify_fd_;
  int stop_fd_;
  OnChange on_change_;
  OnError on_error_;
  std::thread thread_;
};

// Watches the folder itself, not recursively, from now on (no history).
WatchResult watch_folder(const std::filesystem::path& folder, Watcher::OnChange on_change,
                         Watcher::OnError on_error);

}  // namespace zv_core::inbox
