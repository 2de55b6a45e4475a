#pragma once
// The log lines of the pages' uncaught errors: one per error, a few per window at most in any
// stretch of time, so that a page failing in a loop cannot flood the log.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::shell {

class PageErrorLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLinesPerSpan = 5;
  static constexpr std::chrono::seconds kSpan{10};
  static constexpr size_t kTextCap = 1000;

  // The line to write for this error, or nothing while the window has used up its lines. The
  // first line after a quiet stretch says how many were left out.
  std::optional<std::string> admit(const std::string& label, std::string_view page,
                                   std::string_view text, Clock::time_point now);

 private:
  struct Span {
    Clock::time_point start;
    int written = 0;
    int left_out = 0;
  };
  std::map<std::string, Span> spans_;
};

}  // namespace zorvane::shell
