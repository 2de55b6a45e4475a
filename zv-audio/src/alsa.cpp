/*
 * Reads the state of sound cards from a /proc-style folder tree. read_alsa walks the card folders,
 * card_use sums up the PCM devices of one card, and a substream counts as running by the first
 * line of its status file. A folder that cannot be opened acts as an empty one, so a missing root
 * reports nothing running.
 */
#include "alsa.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace zv_audio {

namespace {

namespace fs = std::filesystem;

struct CardUse {
  bool has_playback = false;
  bool playback_running = false;
  bool capture_running = false;
};

// A status file that cannot be read leaves the line empty, which counts as not running.
bool substream_running(const fs::path& status) {
  std::ifstream in(status);
  std::string first;
  std::getline(in, first);
  return first == "state: RUNNING";
}

bool any_substream_running(const fs::path& pcm) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(pcm, error)) {
    if (entry.path().filename().string().starts_with("sub") &&
        substream_running(entry.path() / "status")) {
      return true;
    }
  }
  return false;
}

// The folders pcm<device>p and pcm<device>c of a card.
CardUse card_use(const fs::path& card) {
  CardUse use;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(card, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("pcm") || name.size() < 4) continue;
    if (name.back() == 'p') {
      use.has_playback = true;
      use.playback_running = use.playback_running || any_substream_running(entry.path());
    } else if (name.back() == 'c') {
      use.capture_running = use.capture_running || any_substream_running(entry.path());
    }
  }
  return use;
}

}  // namespace

DeviceReport read_alsa(const std::string& root) {
  DeviceReport report;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // A plain file such as "cards" passes the prefix test too, but it cannot be opened as a folder
    // and adds nothing.
    if (!name.starts_with("card") || entry.is_symlink(error)) continue;
    const CardUse use = card_use(entry.path());
    report.running = report.running || use.playback_running;
    // Judged only after the whole card is read, because folder order is unspecified: pcm0c running
    // beside pcm0p gives no mic, pcm0c alone does.
    report.mic = report.mic || (use.capture_running && !use.has_playback);
  }
  return report;
}

}  // namespace zv_audio
