/*
 * Turns one snapshot of the server's streams, sources and sink cards into pid-sorted lists of
 * playing and recording processes, plus a flag for a running input-only source. process_report
 * derives the three parts separately from the same view, so the flag can be true while the
 * recording list is empty. process_path names a pid and falls back on that view when the /proc
 * link gives no usable answer. No state is kept between calls.
 */
#include "activity.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>

namespace zv_audio {

namespace {

const SourceInfo* find_source(const ServerView& view, uint32_t index) {
  for (const SourceInfo& source : view.sources) {
    if (source.index == index) return &source;
  }
  return nullptr;
}

// kNoIndex matches no card, so a non-monitor source without a card counts as input-only.
bool card_has_output(const ServerView& view, uint32_t card) {
  return card != kNoIndex &&
         std::find(view.sink_cards.begin(), view.sink_cards.end(), card) != view.sink_cards.end();
}

bool is_input_only(const ServerView& view, const SourceInfo& source) {
  return !source.monitor && !card_has_output(view, source.card);
}

ProcessList playing(const ServerView& view) {
  ProcessList procs;
  for (const StreamInfo& stream : view.playback) {
    if (stream.corked || !stream.pid || *stream.pid < 1) continue;
    const int32_t pid = *stream.pid;
    const bool listed = std::any_of(procs.begin(), procs.end(),
                                    [pid](const ProcessEntry& entry) { return entry.pid == pid; });
    if (!listed) push_process(procs, pid, pid, false);
  }
  return procs;
}

// A process recording from an input-only source is a microphone user; one whose every source
// sits on a card that also plays (a headset) is duplex.
ProcessList recording(const ServerView& view) {
  std::vector<int32_t> order;
  std::map<int32_t, bool> input_only;
  for (const StreamInfo& stream : view.record) {
    if (stream.corked || !stream.pid || *stream.pid < 1) continue;
    const SourceInfo* source = find_source(view, stream.device);
    if (source == nullptr || source->monitor) continue;
    // A pid starts as false (duplex) and one input-only source turns it true for good: a headset
    // source followed by a separate microphone gives false, then true, so duplex is false. The
    // order vector keeps first-seen order, which decides who fits under kListLimit before the
    // sort.
    const auto [found, added] = input_only.try_emplace(*stream.pid, false);
    if (added) order.push_back(*stream.pid);
    found->second = found->second || is_input_only(view, *source);
  }
  ProcessList mics;
  for (const int32_t pid : order)
    push_process(mics, pid, pid, !input_only[pid]);
  return mics;
}

bool input_only_source_running(const ServerView& view) {
  return std::any_of(view.sources.begin(), view.sources.end(), [&](const SourceInfo& source) {
    return source.running && is_input_only(view, source);
  });
}

}  // namespace

ProcessReport process_report(const ServerView& view) {
  ProcessReport report{playing(view), recording(view), input_only_source_running(view)};
  sort_by_pid(report.procs);
  sort_by_pid(report.mics);
  return report;
}

std::string process_path(const ServerView& view, int32_t pid, const std::string& proc_root) {
  const std::string link = proc_root + "/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without an error, so a result that fills the buffer may be
  // incomplete and counts as a failure.
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
    return std::string(buffer, static_cast<size_t>(length));
  }
  for (const auto* streams : {&view.playback, &view.record}) {
    for (const StreamInfo& stream : *streams) {
      if (stream.pid == pid && !stream.binary.empty()) return stream.binary;
    }
  }
  return {};
}

}  // namespace zv_audio
