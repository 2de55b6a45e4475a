// The real program ended by SIGTERM: the orderly quit runs, the shell exits with status 0, and
// the data the first run made is on disk.

#include <signal.h>

#include <filesystem>

#include "core_fixture.hpp"
#include "running_program.hpp"
#include "zv_core/base/store.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(ProgramQuit, SigtermRightAfterSetUpEndsWithZeroAndTheFirstRunOnDisk) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder temp;
  const auto data = temp.path() / "data";
  const auto runtime = temp.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  RunningProgram program({"ZV_USER_DATA=" + data.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                          "HOME=" + temp.path().string()});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_for_set_up(runtime, 20s));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(20s), std::optional<int>(0));
  const auto library = zv_core::store::load_json(data / "library.json");
  ASSERT_TRUE(library.has_value());
  EXPECT_FALSE((*library)["decks"].empty());
}

}  // namespace
}  // namespace zorvane::testing
