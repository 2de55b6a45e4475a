// The pages' error lines: a few per window in any stretch of time, then a count of those left
// out, each window on its own.

#include "platform/page_errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvane::testing {
namespace {

using shell::PageErrorLog;
using namespace std::chrono_literals;

// Plays errors into PageErrorLog at made-up times, so ten seconds pass without waiting. One test
// walks a table of steps through a single log, where nullopt means the text was left out; the
// order of the steps matters, because the log carries its counts from one to the next. The other
// test checks the form of single lines.
struct Step {
  std::chrono::milliseconds at;
  const char* label;
  const char* text;
  std::optional<std::string> line;
};

TEST(PageErrorLog, WritesAFewLinesPerWindowAndCountsTheRest) {
  const char* page = "zorvane://localhost/p.html";
  const auto line = [&](const char* label, const char* text, const char* tail = "") {
    return std::optional<std::string>(std::string("[page] ") + label + " " + page + ": " + text +
                                      tail);
  };
  std::vector<Step> steps;
  for (int i = 0; i < PageErrorLog::kLinesPerSpan; ++i)
    steps.push_back({std::chrono::milliseconds(i), "manager", "e", line("manager", "e")});
  steps.push_back({10ms, "manager", "e", std::nullopt});
  steps.push_back({11ms, "manager", "e", std::nullopt});
  // Another window has lines of its own.
  steps.push_back({12ms, "card", "c", line("card", "c")});
  // Third text left out, after those at 10 and 11 ms. One millisecond later a line is admitted
  // again and reports all 3.
  steps.push_back({9999ms, "manager", "e", std::nullopt});
  steps.push_back(
      {10000ms, "manager", "late", line("manager", "late", " (3 more left out before)")});
  // The count went out with the line before, so this one has no tail.
  steps.push_back({10001ms, "manager", "next", line("manager", "next")});

  PageErrorLog log;
  const auto start = PageErrorLog::Clock::now();
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.at.count()) + " ms " + step.label);
    EXPECT_EQ(log.admit(step.label, page, step.text, start + step.at), step.line);
  }
}

TEST(PageErrorLog, AHugeOrBrokenTextStaysOneBoundedLine) {
  PageErrorLog log;
  const std::string huge(100'000, 'x');
  const auto line = log.admit("manager", "p", huge, PageErrorLog::Clock::now());
  ASSERT_TRUE(line);
  EXPECT_LT(line->size(), PageErrorLog::kTextCap + 100);
  const auto broken = log.admit("manager", "p", "bad \xff byte", PageErrorLog::Clock::now());
  // The byte FF can't occur in UTF-8, so U+FFFD, written EF BF BD, takes its place.
  EXPECT_EQ(broken, "[page] manager p: bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace zorvane::testing
