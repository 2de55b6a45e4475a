/*
 * Checks the exact text of the report lines, the limit and order of the process lists, and that
 * LastReport answers a line only when something changed. Reports are filled through push_process,
 * as plain values with no sound server behind them. The expected lines are compared byte for byte,
 * so a change in key order, spacing or the final newline fails here.
 */
#include "lines.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zv_audio {
namespace {

// Passed as the path lookup, so the expected paths follow from the pids alone.
std::string path_of_pid(int32_t pid) {
  return "/bin/p" + std::to_string(pid);
}

TEST(JsonString, EscapesQuotesBackslashesAndControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a \"b\"\\c", R"("/a \"b\"\\c")"},
      {std::string("x\ny\x1f\x7f", 5), "\"x\\u000ay\\u001f\x7f\""},
      {"/opt/音乐/播放", "\"/opt/音乐/播放\""},
      // A path that is not UTF-8 still gives a line a JSON reader accepts.
      {"/tmp/\xff\xfe.bin", "\"/tmp/\xEF\xBF\xBD\xEF\xBF\xBD.bin\""},
      {"", "\"\""},
  };
  for (const auto& [bytes, expected] : cases) {
    std::string line;
    write_json_string(line, bytes);
    EXPECT_EQ(line, expected);
  }
}

TEST(ReportLines, KeysInTheirOrderAndDuplexOnlyWhenTrue) {
  ProcessReport report;
  push_process(report.procs, 40, 40, false);
  push_process(report.mics, 7, 7, true);
  push_process(report.mics, 9, 9, false);
  report.mic = true;
  EXPECT_EQ(
      process_line(report, path_of_pid),
      R"({"event":"audio","mode":"process","procs":[{"pid":40,"owner":40,"path":"/bin/p40",)"
      R"("ownerPath":"/bin/p40"}],"mics":[{"pid":7,"owner":7,"path":"/bin/p7","ownerPath":)"
      R"("/bin/p7","duplex":true},{"pid":9,"owner":9,"path":"/bin/p9","ownerPath":"/bin/p9"}],)"
      R"("mic":true})"
      "\n");
  EXPECT_EQ(device_line({.running = false, .mic = false}),
            "{\"event\":\"audio\",\"mode\":\"device\",\"running\":false,\"mic\":false}\n");
}

TEST(ReportLines, ListsKeepTheFirst64SortedByPid) {
  // Pids 70 down to 7 fill the 64 places; 6 to 1 and the later 3 are dropped. The limit goes by
  // arrival and not by pid, so the smallest pid left is 7.
  ProcessList list;
  for (int32_t pid = 70; pid > 0; --pid)
    push_process(list, pid, 1, false);
  push_process(list, 3, 2, false);
  ASSERT_EQ(list.size(), kListLimit);
  sort_by_pid(list);
  EXPECT_EQ(list.front().pid, 7);
  EXPECT_EQ(list.back().pid, 70);

  // The two entries of pid 5 both stay, owner 1 before owner 3 as they came in.
  ProcessList same_pid = {{5, 1, false}, {2, 2, false}, {5, 3, false}};
  sort_by_pid(same_pid);
  EXPECT_EQ(same_pid, (ProcessList{{2, 2, false}, {5, 1, false}, {5, 3, false}}));
}

TEST(LastReport, PrintsOnlyChanges) {
  LastReport last;
  ProcessReport report;
  EXPECT_TRUE(last.process(report, path_of_pid).has_value()) << "the first line is always printed";
  EXPECT_FALSE(last.process(report, path_of_pid).has_value());
  push_process(report.procs, 4, 4, false);
  EXPECT_TRUE(last.process(report, path_of_pid).has_value());
  // Only the owner differs now, and that alone is enough for a new line.
  report.procs.front().owner = 5;
  EXPECT_TRUE(last.process(report, path_of_pid).has_value());
  report.mic = true;
  EXPECT_TRUE(last.process(report, path_of_pid).has_value());
  EXPECT_FALSE(last.process(report, path_of_pid).has_value());

  // Device mode remembers running and shares mic with process mode.
  EXPECT_TRUE(last.device({.running = false, .mic = true}).has_value());
  EXPECT_FALSE(last.device({.running = false, .mic = true}).has_value());
  EXPECT_TRUE(last.device({.running = true, .mic = true}).has_value());
}

}  // namespace
}  // namespace zv_audio
