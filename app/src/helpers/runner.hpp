#pragma once
// helpers/: the helper programs as the main program sees them: this runner, the stop protocol
// and crash rule every link shares, and the link to zv-audio. The Touch Bar's link is the
// display's (display/touchbar_link.hpp): the Touch Bar is a second target of the flying cards.
// It stands on speech/ and the folders below it.
//
// The runner of the helper programs: finds a helper next to the running executable, starts it
// on three pipes, turns each line of its output into a job on the core channel (followed by
// exactly one exit job), logs its error output and writes lines to it.

#include <sys/types.h>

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

#include "core/helper_process.hpp"
#include "ipc/channel.hpp"

namespace zorvane::helper {

using LineCallback = std::function<void(core::CoreState&, uint64_t generation, std::string line)>;
using ExitCallback = std::function<void(core::CoreState&, uint64_t generation)>;

// Gives the child up to `grace` to end, then kills it if it still runs and waits briefly for the
// kill to take.
void end_child(const SharedChild& child, std::chrono::milliseconds grace);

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
