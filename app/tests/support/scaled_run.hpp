#pragma once
// Runs the current test again in a child copy of the test program whose GDK draws at another
// scale: GDK reads GDK_SCALE once, when it opens the display, so one program has one scale.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zorvane::testing {

inline constexpr const char* kScaledRunKey = "ZV_TEST_SCALED_RUN";

// True inside the child, which runs the test's body itself.
inline bool in_scaled_run() {
  return std::getenv(kScaledRunKey) != nullptr;
}

// The child's exit status: 0 when the test passed at that scale.
inline int rerun_at_scale(int scale) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry)
    if (!std::string(*entry).starts_with("GDK_SCALE=")) env.emplace_back(*entry);
  env.push_back("GDK_SCALE=" + std::to_string(scale));
  env.push_back(std::string(kScaledRunKey) + "=1");
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zorvane::testing
