#pragma once
// The AudioEvent lines zv-audio prints: keys in a fixed order, no blanks, one line per change.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv_audio {

inline constexpr size_t kListLimit = 64;

struct ProcessEntry {
  int32_t pid = 0;
  int32_t owner = 0;
  bool duplex = false;
  bool operator==(const ProcessEntry&) const = default;
};
using ProcessList = std::vector<ProcessEntry>;

// Appends unless the list holds kListLimit entries already.
void push_process(ProcessList& list, int32_t pid, int32_t owner, bool duplex);
// By pid, ascending; entries of one pid keep their order.
void sort_by_pid(ProcessList& list);

// One escaped JSON string. Bytes that are not UTF-8 become U+FFFD first, so the main program's
// JSON reader never meets a line it must reject.
void write_json_string(std::string& line, std::string_view bytes);

// The executable path of a pid as the lines show it; empty when it cannot be had.
using PathOf = std::function<std::string(int32_t pid)>;
void write_process_list(std::string& line, std::string_view key, const ProcessList& list,
                        const PathOf& path_of);

struct ProcessReport {
  ProcessList procs;
  ProcessList mics;
  bool mic = false;
  bool operator==(const ProcessReport&) const = default;
};
struct DeviceReport {
  bool running = false;
  bool mic = false;
};

std::string process_line(const ProcessReport& report, const PathOf& path_of);
std::string device_line(const DeviceReport& report);

// What was printed last; a line is printed only when it would differ.
class LastReport {
 public:
  // The line to print, or nothing when the report is what was printed last.
  std::optional<std::string> process(const ProcessReport& report, const PathOf& path_of);
  std::optional<std::string> device(const DeviceReport& report);

 private:
  std::optional<ProcessReport> process_;
  std::optional<bool> running_;
  std::optional<bool> mic_;
};

}  // namespace zv_audio
