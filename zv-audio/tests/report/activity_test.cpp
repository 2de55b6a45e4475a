/*
 * Feeds hand-built views to process_report and process_path, and fake card trees to read_alsa, so
 * neither a sound server nor a sound card is needed. The report tests start from server(), add
 * streams made by stream() and compare whole lists, which also fixes the order and the duplex
 * flag. The device test goes through devices(), which writes status files to a temporary folder
 * and reads them back.
 */
#include "activity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "alsa.hpp"
#include "test_files.hpp"

namespace zv_audio {
namespace {

constexpr uint32_t kSink = 0;
constexpr uint32_t kMonitor = 1;
constexpr uint32_t kMicrophone = 2;
constexpr uint32_t kHeadset = 3;
// A card number, not a device index: it ties the headset's source to the entry in sink_cards.
constexpr uint32_t kHeadsetCard = 9;

// A built-in monitor, a separate microphone and the input of a headset whose card also plays.
ServerView server() {
  ServerView view;
  view.sources = {{kMonitor, true, kNoIndex, false},
                  {kMicrophone, false, kNoIndex, false},
                  {kHeadset, false, kHeadsetCard, false}};
  view.sink_cards = {kHeadsetCard};
  return view;
}

// The name "prog" is what process_path falls back to when a pid has no executable to read.
StreamInfo stream(int32_t pid, uint32_t device, bool corked = false) {
  return {corked, device, pid, "prog"};
}

TEST(ProcessReport, PlayersOncePerProcessAndNotWhenCorked) {
  ServerView view = server();
  // Six streams leave two entries: 30 plays twice but is listed once, 40 is corked, and the last
  // two have no pid or pid 0. The result is sorted, so 12 comes first.
  view.playback = {stream(30, kSink),
                   stream(12, kSink),
                   stream(30, kSink),
                   stream(40, kSink, true),
                   StreamInfo{false, kSink, std::nullopt, "x"},
                   stream(0, kSink)};
  const ProcessReport report = process_report(view);
  EXPECT_EQ(report.procs, (ProcessList{{12, 12, false}, {30, 30, false}}));
  EXPECT_TRUE(report.mics.empty());
  EXPECT_FALSE(report.mic);
}

TEST(ProcessReport, RecordersOfMonitorsAreNoMicrophoneUsers) {
  ServerView view = server();
  // 5 records only the monitor and 11 is corked, so both drop out; 7 uses only the headset and is
  // duplex.
  view.record = {stream(5, kMonitor), stream(6, kMicrophone), stream(7, kHeadset),
                 stream(8, kHeadset), stream(8, kMicrophone), stream(11, kMicrophone, true)};
  // Index 1 is the separate microphone. The flag comes from this running state, not from the
  // streams.
  view.sources[1].running = true;
  const ProcessReport report = process_report(view);
  // A process that uses a separate microphone is no duplex user, whatever else it uses.
  EXPECT_EQ(report.mics, (ProcessList{{6, 6, false}, {7, 7, true}, {8, 8, false}}));
  EXPECT_TRUE(report.mic);
}

TEST(ProcessReport, OnlyInputOnlySourcesMakeTheMicFlag) {
  for (const auto& [source, expected] :
       {std::pair{kMonitor, false}, std::pair{kHeadset, false}, std::pair{kMicrophone, true}}) {
    // A fresh view for each case, with one source running and no streams at all.
    ServerView view = server();
    for (SourceInfo& info : view.sources)
      info.running = info.index == source;
    EXPECT_EQ(process_report(view).mic, expected) << source;
  }
}

TEST(ProcessPath, ExecutableElseTheBinaryNameOfItsStreams) {
  ServerView view;
  // Far above the largest pid Linux gives out, so /proc has no such entry.
  view.playback = {stream(999999999, kSink)};
  // This process has no stream in the view, so its path can come only from /proc.
  EXPECT_EQ(process_path(view, ::getpid(), "/proc"),
            std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(process_path(view, 999999999, "/proc"), "prog");
  // Neither a process nor a stream has this pid, so the path is empty.
  EXPECT_EQ(process_path(view, 999999998, "/proc"), "");
}

// A /proc/asound tree with one card: its pcm folders and their substreams' states.
struct FakeCard {
  const char* pcm;
  const char* state;
};

// Cards are numbered from 0 in the order given, and each pcm gets a single substream.
DeviceReport devices(std::initializer_list<std::initializer_list<FakeCard>> cards) {
  zv_test::TempFolder root;
  int number = 0;
  for (const auto& card : cards) {
    const std::filesystem::path folder = root.path() / ("card" + std::to_string(number++));
    for (const FakeCard& pcm : card) {
      std::filesystem::create_directories(folder / pcm.pcm / "sub0");
      zv_test::write_file(folder / pcm.pcm / "sub0" / "status", pcm.state);
    }
  }
  // The report is read before root goes out of scope.
  return read_alsa(root.path().string());
}

TEST(DeviceMode, RunningPlaybackAndSeparateMicrophones) {
  const char* running = "state: RUNNING\ntrigger_time: 1\n";
  const char* closed = "closed\n";
  DeviceReport report = devices({{{"pcm0p", running}, {"pcm0c", running}}});
  EXPECT_TRUE(report.running);
  EXPECT_FALSE(report.mic) << "a card that also plays is no separate microphone";
  // Now the capture device sits on card1, which has no playback, so it counts as a separate
  // microphone.
  report = devices({{{"pcm0p", closed}}, {{"pcm0c", running}}});
  EXPECT_FALSE(report.running);
  EXPECT_TRUE(report.mic);
  // PREPARED is an open stream that is not yet running, so it doesn't count as playback.
  report = devices({{{"pcm0p", closed}, {"pcm1p", "state: PREPARED\n"}}, {{"pcm0c", closed}}});
  EXPECT_FALSE(report.running);
  EXPECT_FALSE(report.mic);
  // A missing tree reads as nothing running, not as a failure.
  report = read_alsa("/nonexistent/asound");
  EXPECT_FALSE(report.running || report.mic);
}

}  // namespace
}  // namespace zv_audio
