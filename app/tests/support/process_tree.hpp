#pragma once
// A process and its descendants as /proc shows them, for the tests and benchmarks that count
// or measure the web processes a program starts.

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorvane::testing {

// /proc/<pid>/stat fields after the command name, which may itself hold ") ".
inline std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string field; rest >> field;)
    fields.push_back(field);
  return fields;
}

inline long long field_number(const std::vector<std::string>& fields, size_t index) {
  if (index >= fields.size()) return 0;
  long long value = 0;
  std::from_chars(fields[index].data(), fields[index].data() + fields[index].size(), value);
  return value;
}

// The process and every descendant.
inline std::vector<pid_t> process_tree(pid_t root = getpid()) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const auto fields = stat_fields(pid);
    if (!fields.empty()) all.emplace_back(pid, static_cast<pid_t>(field_number(fields, 1)));
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

// The live descendants running the named program (a process that ended but was not yet
// reaped no longer counts).
inline std::vector<pid_t> descendants_running(const std::string& program, pid_t root = getpid()) {
  std::vector<pid_t> found;
  for (pid_t pid : process_tree(root)) {
    if (pid == root) continue;
    const auto fields = stat_fields(pid);
    if (fields.empty() || fields[0] == "Z") continue;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && exe.filename() == program) found.push_back(pid);
  }
  return found;
}

inline std::vector<pid_t> web_processes(pid_t root = getpid()) {
  return descendants_running("WebKitWebProcess", root);
}

}  // namespace zorvane::testing
