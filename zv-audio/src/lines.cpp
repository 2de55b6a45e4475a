/*
 * Formats reports as JSON event lines and decides whether a line is due. LastReport compares a new
 * report with what it remembers and, only on a difference, stores it and has it formatted, so
 * paths are looked up just for lines that are returned. Both modes share the remembered microphone
 * flag, while the process lists and the running flag belong to one mode each.
 */
#include "lines.hpp"

#include <algorithm>
#include <cstdio>

#include "zv_core/base/text.hpp"

namespace zv_audio {

void push_process(ProcessList& list, int32_t pid, int32_t owner, bool duplex) {
  if (list.size() < kListLimit) list.push_back({pid, owner, duplex});
}

void sort_by_pid(ProcessList& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
}

void write_json_string(std::string& line, std::string_view bytes) {
  const std::string text = zv_core::text::sanitize_utf8(bytes);
  line.push_back('"');
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      line.push_back('\\');
      line.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      line.append(escaped);
    } else {
      line.push_back(c);
    }
  }
  line.push_back('"');
}

// path_of is asked for pid and owner separately, even when they are equal. The duplex key is
// written only when true, so its absence means false.
void write_process_list(std::string& line, std::string_view key, const ProcessList& list,
                        const PathOf& path_of) {
  write_json_string(line, key);
  line.append(":[");
  for (size_t i = 0; i < list.size(); ++i) {
    const ProcessEntry& entry = list[i];
    if (i > 0) line.push_back(',');
    line.append("{\"pid\":" + std::to_string(entry.pid));
    line.append(",\"owner\":" + std::to_string(entry.owner));
    line.append(",\"path\":");
    write_json_string(line, path_of(entry.pid));
    line.append(",\"ownerPath\":");
    write_json_string(line, path_of(entry.owner));
    line.append(entry.duplex ? ",\"duplex\":true}" : "}");
  }
  line.push_back(']');
}

std::string process_line(const ProcessReport& report, const PathOf& path_of) {
  std::string line = R"({"event":"audio","mode":"process",)";
  write_process_list(line, "procs", report.procs, path_of);
  line.push_back(',');
  write_process_list(line, "mics", report.mics, path_of);
  line.append(report.mic ? ",\"mic\":true}\n" : ",\"mic\":false}\n");
  return line;
}

std::string device_line(const DeviceReport& report) {
  std::string line = R"({"event":"audio","mode":"device","running":)";
  line.append(report.running ? "true" : "false");
  line.append(report.mic ? ",\"mic\":true}\n" : ",\"mic\":false}\n");
  return line;
}

std::optional<std::string> LastReport::process(const ProcessReport& report, const PathOf& path_of) {
  // A changed path alone gives no line. mic_ is compared apart from process_ because a device
  // report may have changed it since: after process (mic false) and device (mic true), the same
  // process report gives a line again.
  if (process_ && process_->procs == report.procs && process_->mics == report.mics &&
      mic_ == report.mic) {
    return std::nullopt;
  }
  process_ = report;
  mic_ = report.mic;
  return process_line(report, path_of);
}

std::optional<std::string> LastReport::device(const DeviceReport& report) {
  // An empty optional equals neither true nor false, so the first device report gives a line.
  if (running_ == report.running && mic_ == report.mic) return std::nullopt;
  running_ = report.running;
  mic_ = report.mic;
  return device_line(report);
}

}  // namespace zv_audio
