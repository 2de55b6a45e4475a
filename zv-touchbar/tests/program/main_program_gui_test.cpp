// The main program with ZV_TOUCHBAR=force starts the real helper, which flies the card it is
// sent across the strip and reports it shown and done.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_events.hpp"
#include "helper_process.hpp"
#include "strip_screen.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/store.hpp"

namespace zv_touchbar::testing {
namespace {

using zv_core::Json;
namespace fs = std::filesystem;

// A folder inside the build folder, so the program can be linked into it instead of copied.
class ProgramFolder {
 public:
  ProgramFolder() {
    std::string pattern = std::string(ZV_BINARY_DIR) + "/touchbar-program-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~ProgramFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Stands between the main program and the real helper and keeps a copy of its event lines.
void write_listening_helper(const fs::path& folder) {
  const fs::path script = folder / "zv-touchbar";
  std::ofstream(script) << "#!/bin/sh\n'" << helper_path() << "' | tee -a '"
                        << (folder / "events.log").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
}

std::vector<Json> events_in(const fs::path& log) {
  std::vector<Json> events;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto parsed = zv_core::json::parse_json(line);
    if (parsed.ok() && parsed->is_object()) events.push_back(*parsed);
  }
  return events;
}

const Json* find_event(const std::vector<Json>& events, const std::string& name,
                       const std::string& id = "") {
  for (const Json& event : events) {
    if (event.value("event", "") == name && (id.empty() || event.value("id", "") == id)) {
      return &event;
    }
  }
  return nullptr;
}

// Until the helper has said the event, looked at again as its copy of the output grows.
bool wait_for_event(const fs::path& folder, const std::string& name, const std::string& id,
                    std::chrono::milliseconds limit) {
  return zv_test::wait_for_change(
      folder, [&] { return find_event(events_in(folder / "events.log"), name, id) != nullptr; },
      limit);
}

// What a failure needs to be understood: the main program's own log and the helper's lines. The
// program is ended first, so its log is complete.
std::string program_report(ChildProgram& program, const fs::path& events) {
  program.signal(SIGTERM);
  program.wait_exit(30s);
  std::ostringstream report;
  report << "main program log:\n"
         << program.errors() << "helper lines:\n"
         << std::ifstream(events).rdbuf();
  return report.str();
}

TEST(MainProgramWithTouchBar, CardFliesOnTheStripAndIsReportedShownAndDone) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ProgramFolder folder;
  const fs::path program = folder.path() / "zorvane";
  std::error_code error;
  fs::create_hard_link(fs::path(ZV_BINARY_DIR) / "app" / "zorvane", program, error);
  ASSERT_FALSE(error) << error.message();
  write_listening_helper(folder.path());
  const fs::path data = folder.path() / "data";
  const fs::path runtime = folder.path() / "runtime";
  fs::create_directories(data);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // Three minutes between cards: the card seen is the first one, sent however the start-up tick
  // and the helper's "ready" fall.
  std::ofstream(data / "settings.json")
      << R"({"target":"touchbar","intervalSec":180,"speed":400,"speakOnAppear":false})";

  // The Touch Bar takes a card only within a minute of the user's last input.
  move_pointer_off_the_strip();
  ChildProgram zorvane(program.string(), {"--hidden"},
                       {"ZV_TOUCHBAR=force", "ZV_USER_DATA=" + data.string(),
                        "XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + folder.path().string()});
  ASSERT_TRUE(zorvane.started());
  const fs::path log = folder.path() / "events.log";
  ASSERT_TRUE(wait_for_event(folder.path(), "shown", "", 60s)) << "no card was shown on the strip\n"
                                                               << program_report(zorvane, log);
  const Json shown = *find_event(events_in(log), "shown");
  const std::string id = shown["id"].get<std::string>();
  EXPECT_TRUE(strip_is_mapped());
  ASSERT_TRUE(wait_for_event(folder.path(), "part", id, 20s)) << program_report(zorvane, log);
  const GdkRectangle area = primary_frame();
  const int lane_left = area.x + area.width - shown["lane"].get<int>();
  EXPECT_GT(lit_strip_pixels(lane_left, std::getenv("ZV_TOUCHBAR_PROGRAM_SCREENSHOT")), 20);
  ASSERT_TRUE(wait_for_event(folder.path(), "done", id, 30s)) << program_report(zorvane, log);
  EXPECT_TRUE(wait_strip_unmapped(20s));

  zorvane.signal(SIGTERM);
  EXPECT_EQ(zorvane.wait_exit(30s), std::optional<int>(0));
  // The main program counted the card the helper reported shown.
  const auto progress = zv_core::store::load_json(data / "progress.json");
  ASSERT_TRUE(progress.has_value());
  const Json& cards = (*progress)["cards"];
  ASSERT_TRUE(cards.contains(id));
  EXPECT_GE(cards[id][1].get<double>(), 1);
}

}  // namespace
}  // namespace zv_touchbar::testing
