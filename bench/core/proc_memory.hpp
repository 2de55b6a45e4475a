#pragma once
// Memory figures as the kernel reports them in /proc: "/proc/self/status", a process's
// "smaps_rollup", each a line "Key:  <number> kB" per figure.

#include <sys/types.h>

#include <charconv>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zv_bench {

// The sum of the figures named by `keys` in KiB; none when the file cannot be read (a process
// that has just ended, say).
inline std::optional<long long> proc_kib(const std::string& file,
                                         std::initializer_list<std::string_view> keys) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  long long total = 0;
  for (std::string line; std::getline(in, line);) {
    for (std::string_view key : keys) {
      if (!line.starts_with(key)) continue;
      const size_t digits = line.find_first_of("0123456789", key.size());
      long long value = 0;
      if (digits != std::string::npos)
        std::from_chars(line.data() + digits, line.data() + line.size(), value);
      total += value;
    }
  }
  return total;
}

inline long long self_status_kib(std::string_view key) {
  return proc_kib("/proc/self/status", {key}).value_or(0);
}

inline std::string smaps_rollup(pid_t pid) {
  return "/proc/" + std::to_string(pid) + "/smaps_rollup";
}

}  // namespace zv_bench
