#pragma once
// CPU time of process trees as the scheduler counts it, thread by thread: clock ticks (10 ms
// each) are too coarse for a tenth of a percent of a core.

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "process_tree.hpp"

namespace zorvane::bench {

// Each thread's CPU time in nanoseconds, over the trees of every root.
inline std::map<pid_t, long long> thread_runtimes(const std::vector<pid_t>& roots) {
  std::map<pid_t, long long> runtimes;
  for (pid_t root : roots)
    for (pid_t pid : testing::process_tree(root)) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      DIR* dir = opendir(tasks.c_str());
      if (!dir) continue;
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        long long runtime = 0;
        std::ifstream(tasks + "/" + entry->d_name + "/schedstat") >> runtime;
        runtimes[std::atoi(entry->d_name)] = runtime;
      }
      closedir(dir);
    }
  return runtimes;
}

// The CPU time the trees' threads spent since the earlier reading; a thread that ended
// meanwhile takes its share with it, which a sum over the tree would count as negative.
inline long long runtime_since(const std::map<pid_t, long long>& earlier,
                               const std::vector<pid_t>& roots) {
  long long spent = 0;
  for (const auto& [tid, runtime] : thread_runtimes(roots)) {
    const auto before = earlier.find(tid);
    spent += runtime - (before == earlier.end() ? 0 : before->second);
  }
  return spent;
}

}  // namespace zorvane::bench
