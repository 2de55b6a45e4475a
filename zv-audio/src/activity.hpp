#pragma once
// What the sound server shows, turned into the watcher's report: which processes play, which
// record from a microphone, and whether an input-only source is running. Free of libpulse so
// the rules can be tested alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lines.hpp"

namespace zv_audio {

inline constexpr uint32_t kNoIndex = UINT32_MAX;

// A playback or record stream.
struct StreamInfo {
  bool corked = false;
  uint32_t device = kNoIndex;  // its sink or source
  std::optional<int32_t> pid;  // of its client (application.process.id)
  std::string binary;          // application.process.binary
};

struct SourceInfo {
  uint32_t index = kNoIndex;
  bool monitor = false;  // the monitor of a sink: what others play, not a microphone
  uint32_t card = kNoIndex;
  bool running = false;
};

struct ServerView {
  std::vector<StreamInfo> playback;
  std::vector<StreamInfo> record;
  std::vector<SourceInfo> sources;
  std::vector<uint32_t> sink_cards;  // the card of every sink that has one
};

ProcessReport process_report(const ServerView& view);

// The executable of a pid from /proc under `proc_root`, else the binary name its streams gave.
std::string process_path(const ServerView& view, int32_t pid, const std::string& proc_root);

}  // namespace zv_audio
