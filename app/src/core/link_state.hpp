#pragma once
// A helper link's part of the core state: the running helper, the ones being stopped, the
// generation and the crash times.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/helper_process.hpp"
#include "core/timer_table.hpp"

namespace zorvane::helper {

inline constexpr uint64_t kKillDelayMs = 1500;
inline constexpr uint64_t kRestartDelayMs = 500;

// The folder a link looks for its helper in; the executable's folder unless a test says else.
using HelperLocator = std::function<std::optional<std::filesystem::path>()>;

struct HelperLink {
  std::string name;
  timers::Kind timer_kind = timers::Kind::AudioHelper;  // TouchBarHelper or AudioHelper
  HelperLocator folder = executable_folder;
  std::optional<HelperProcess> process{};
  std::map<uint64_t, HelperProcess> stopping{};
  uint64_t generation = 0;
  std::vector<int64_t> exit_times{};  // epoch ms of unexpected exits
};

}  // namespace zorvane::helper
