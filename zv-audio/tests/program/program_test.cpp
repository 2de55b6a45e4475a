// zv-audio itself, against a private sound server with a null sink and a null source.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "pulse_server.hpp"
#include "scoped_env.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zv_audio {
namespace {

using namespace std::chrono_literals;
using zv_audio_test::Child;
using zv_core::Json;

// The path contains a slash, so posix_spawnp in Child runs exactly this binary and does not search
// PATH.
const std::string kProgram = std::string(ZV_BINARY_DIR) + "/app/zv-audio";
// A ceiling and not a delay: next_line returns as soon as a line is complete. In line_where each
// line gets a fresh limit.
constexpr auto kLineLimit = 20s;

// Text that does not parse becomes null, which fails the is_object check in line_where instead of
// reading an empty result.
Json parse(const std::string& line) {
  auto parsed = zv_core::json::parse_json(line);
  return parsed.ok() ? *parsed : Json();
}

// A record of `list` with that pid, or null.
Json entry_of(const Json& list, pid_t pid) {
  for (const Json& entry : list) {
    if (entry["pid"] == pid) return entry;
  }
  return Json();
}

// Googletest builds a new fixture for each test, so every test has a sound server of its own. The
// children are locals of the test body and therefore end before the server does.
class AudioProgramTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a server.
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.log(); }

  Child start_watcher() { return Child({kProgram}, true); }

  // Reads lines until one satisfies `wanted`; the last line read when none does in time.
  static Json line_where(Child& watcher, const std::function<bool(const Json&)>& wanted) {
    // Stays null when no line comes at all.
    Json last;
    while (auto line = watcher.next_line(kLineLimit)) {
      last = parse(*line);
      EXPECT_TRUE(last.is_object()) << *line;
      if (wanted(last)) return last;
    }
    // A function that returns a value can't use the ASSERT macros, so the failure is only recorded
    // and the caller goes on with the last line.
    ADD_FAILURE() << "no such line; the last was " << last.dump();
    return last;
  }

  zv_test::PulseServer server;
};

TEST_F(AudioProgramTest, APlayerIsListedWithItsPidAndPathUntilItEnds) {
  Child watcher = start_watcher();
  // Taken before the player starts, so the lists must be empty; comparing the dump also fixes the
  // order of the keys.
  const Json first = line_where(watcher, [](const Json&) { return true; });
  EXPECT_EQ(first.dump(), R"({"event":"audio","mode":"process","procs":[],"mics":[],"mic":false})");

  // /dev/zero never ends, so the stream lasts until stop().
  Child player({"pacat", "--raw", "-d", zv_test::PulseServer::sink, "/dev/zero"}, false);
  const Json playing = line_where(
      watcher, [&](const Json& line) { return !entry_of(line["procs"], player.pid()).is_null(); });
  const Json entry = entry_of(playing["procs"], player.pid());
  // The expected path has its symbolic links resolved, as /usr/bin/pacat may itself be one.
  const std::string pacat = std::filesystem::canonical("/usr/bin/pacat").string();
  EXPECT_EQ(
      entry.dump(),
      Json({{"pid", player.pid()}, {"owner", player.pid()}, {"path", pacat}, {"ownerPath", pacat}})
          .dump());
  EXPECT_EQ(playing["mics"], Json::array());

  player.stop();
  line_where(watcher, [](const Json& line) { return line["procs"] == Json::array(); });
}

TEST_F(AudioProgramTest, RecordingAMonitorIsNoMicrophoneUseButTheSourceIs) {
  Child watcher = start_watcher();
  line_where(watcher, [](const Json&) { return true; });
  Child monitor({"pacat", "-r", "--raw", "-d", zv_test::PulseServer::monitor, "/dev/null"}, false);
  Child recorder({"pacat", "-r", "--raw", "-d", zv_test::PulseServer::source, "/dev/null"}, false);
  // The list follows the streams and the flag follows a running source, so they may change in
  // separate lines; this waits for one line with both.
  const Json seen = line_where(watcher, [&](const Json& line) {
    return !entry_of(line["mics"], recorder.pid()).is_null() && line["mic"] == true;
  });
  EXPECT_TRUE(entry_of(seen["mics"], monitor.pid()).is_null()) << seen.dump();
  EXPECT_FALSE(entry_of(seen["mics"], recorder.pid()).contains("duplex"))
      << "a null source has no output";
  EXPECT_EQ(seen["procs"], Json::array());
}

TEST_F(AudioProgramTest, EndOfInputEndsItWithStatusZeroAtOnce) {
  Child watcher = start_watcher();
  // The first line shows that the program is up before its input is touched.
  line_where(watcher, [](const Json&) { return true; });
  ASSERT_TRUE(watcher.write_input("anything\n"));
  watcher.close_stdin();
  const auto status = watcher.wait_exit(1s);
  ASSERT_TRUE(status.has_value()) << "still running a second after its input ended";
  // WEXITSTATUS means something only after a normal exit, not after a signal.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(AudioProgramWithServerGone, FallsBackToDeviceMode) {
  // Held in an optional so that reset() can end the server in the middle of the test.
  std::optional<zv_test::PulseServer> server(std::in_place);
  ASSERT_TRUE(server->ok()) << server->log();
  // The helper keeps the server's address it started with.
  Child watcher({kProgram}, true);
  auto line = watcher.next_line(kLineLimit);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(parse(*line)["mode"], "process");
  server.reset();
  // Only the very next line counts here; an extra process line in between would fail the test.
  line = watcher.next_line(kLineLimit);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(parse(*line)["mode"], "device") << *line;
}

TEST(AudioProgramWithoutServer, ReportsDevicesOnceAndEndsWithItsInput) {
  zv_test::TempFolder nowhere;
  // Set before the child is spawned, since it gets its environment at that moment. The folder is
  // new, so no socket named "none" exists in it.
  const zv_test::ScopedEnv server("PULSE_SERVER",
                                  ("unix:" + (nowhere.path() / "none").string()).c_str());
  Child watcher({kProgram}, true);
  const auto line = watcher.next_line(kLineLimit);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(parse(*line)["mode"], "device") << *line;
  watcher.close_stdin();
  const auto status = watcher.wait_exit(1s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace zv_audio
