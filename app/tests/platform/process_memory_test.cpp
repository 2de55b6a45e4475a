// What the program counts as a process's own memory from the kernel's summary of its maps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/process_memory.hpp"

namespace zorvane::testing {
namespace {

// Checks the parser on fixed texts, then the reading of live processes. The table holds KiB, which
// the loop turns into bytes before comparing. Private_Dirty has to be present for any answer; swap
// is added when its figure can be read, and clean pages are left out.
TEST(ProcessMemory, DirtyPrivateAndSwappedPagesCount) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<uint64_t> kib;
  };
  // In the whole summary 100000 dirty and 2048 swapped make 102048; swap counts once although two
  // lines give it.
  const Case cases[] = {
      {"a whole summary",
       "55d0c0a00000-7ffd5e3f5000 ---p 00000000 00:00 0    [rollup]\n"
       "Rss:              150000 kB\nPss:              120000 kB\n"
       "Private_Clean:     30000 kB\nPrivate_Dirty:    100000 kB\n"
       "Swap:               2048 kB\nSwapPss:            2048 kB\n",
       102048},
      {"no swap line", "Private_Clean: 5 kB\nPrivate_Dirty: 7 kB", 7},
      {"no dirty line: not a summary", "Rss: 10 kB\nSwap: 3 kB\n", std::nullopt},
      {"a figure that is not a number is left out", "Private_Dirty: 9 kB\nSwap: lots kB\n", 9},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto bytes = mac::parse_private_memory(c.text);
    EXPECT_EQ(bytes, c.kib ? std::optional<uint64_t>(*c.kib * 1024) : std::nullopt) << c.what;
  }
}

TEST(ProcessMemory, OwnProcessIsReadAndAMissingOneIsNot) {
  // Dirtied here, so the reading cannot be zero.
  std::vector<char> touched(8 << 20, 1);
  const auto own = mac::private_memory_bytes(getpid());
  ASSERT_TRUE(own);
  EXPECT_GE(*own, touched.size());
  // No process has the id -1, so the answer is empty rather than zero.
  EXPECT_FALSE(mac::private_memory_bytes(-1));
}

}  // namespace
}  // namespace zorvane::testing
