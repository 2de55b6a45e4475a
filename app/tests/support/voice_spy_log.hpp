#pragma once
// What the voice spy (preloaded into the real program) saw each voice speak, and the wait until
// each wanted utterance has been heard on the sound server: sound arrived after the text began
// and before the next one began (speech is one text at a time).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_events.hpp"
#include "sound_probe.hpp"
#include "test_files.hpp"

namespace zorvane::testing {

struct Utterance {
  int64_t at_ns = 0;  // steady clock, as the probe's
  std::string voice;
  std::string text;
};

inline std::vector<Utterance> read_utterances(const std::filesystem::path& log) {
  std::vector<Utterance> out;
  std::string text = zv_test::read_file(log);
  // The watch wakes on every write, so the spy's last line may still be arriving: only whole
  // lines count.
  const size_t whole = text.rfind('\n');
  text.resize(whole == std::string::npos ? 0 : whole + 1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    out.push_back({std::stoll(line.substr(0, first)), line.substr(first + 1, second - first - 1),
                   line.substr(second + 1)});
  }
  return out;
}

inline std::string describe(const std::vector<Utterance>& spoken) {
  std::string out;
  for (const Utterance& utterance : spoken)
    out += "\n  " + utterance.voice + ": " + utterance.text;
  return out.empty() ? " nothing" : out;
}

// Waits until every key of `unheard` has been heard; `key_of` names the key of an utterance
// (nothing for one that does not count) and sees each utterance once. What is left unheard at
// the deadline stays in `unheard`; `spoken` holds everything the spy saw.
inline void hear_each(SoundProbe& probe, const std::filesystem::path& log,
                      std::set<std::string>& unheard,
                      const std::function<std::optional<std::string>(const Utterance&)>& key_of,
                      std::chrono::steady_clock::time_point deadline,
                      std::vector<Utterance>& spoken) {
  size_t checked = 0;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  while (!unheard.empty()) {
    if (!zv_test::wait_for_change(
            log.parent_path(),
            [&] {
              spoken = read_utterances(log);
              return spoken.size() > checked;
            },
            left()))
      return;
    std::optional<std::string> latest;
    for (; checked < spoken.size(); ++checked)
      latest = key_of(spoken[checked]);
    if (!latest || !unheard.contains(*latest)) continue;
    probe.reset();
    if (!probe.wait_heard(left())) continue;
    const auto after = read_utterances(log);
    if (after.size() == checked || after[checked].at_ns > probe.heard_at()) unheard.erase(*latest);
  }
}

}  // namespace zorvane::testing
