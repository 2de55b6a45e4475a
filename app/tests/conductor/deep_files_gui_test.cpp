// The real program started on data files nested far deeper than any it writes, with a deck of the
// same kind waiting in the inbox: it starts, sets each file aside as unreadable, leaves the deck
// in the inbox as a bad file, and quits cleanly. A recursive copy or comparison of such a value
// used to end the program at every start.

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "running_program.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kDepth = 100'000;

// An object whose one member nests kDepth arrays: the right root for every data file, and far
// too deep for any of them.
std::string nested_too_deep() {
  return "{\"decks\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
}

std::vector<std::string> copies_set_aside(const fs::path& folder, const std::string& name) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with(name + ".corrupt-"))
      copies.push_back(zv_test::read_file(entry.path()));
  }
  return copies;
}

TEST(DeepFiles, EveryDataFileNestedTooDeepIsSetAsideAndTheProgramRuns) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder temp;
  const auto data = temp.path() / "data";
  const auto inbox = data / "inbox";
  const auto runtime = temp.path() / "runtime";
  const std::vector<std::string> env = program_environment(temp.path());
  fs::create_directories(inbox);
  const std::string deep = nested_too_deep();
  const std::vector<std::string> data_files{"settings.json", "library.json", "progress.json",
                                            "books.json"};
  for (const std::string& name : data_files)
    zv_test::write_file(data / name, deep);
  zv_test::write_file(inbox / "deep.json", deep);

  RunningProgram program(env);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_for_set_up(runtime, 60s));
  ASSERT_TRUE(zv_test::wait_for_change(
      inbox, [&] { return fs::exists(inbox / "deep.json.bad"); }, 30s));
  program.signal(SIGTERM);
  ASSERT_EQ(program.wait_exit(30s).value_or(-1), 0);

  for (const std::string& name : data_files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(copies_set_aside(data, name), std::vector<std::string>{deep});
  }
  EXPECT_EQ(zv_test::read_file(inbox / "deep.json.bad"), deep);
  EXPECT_FALSE(fs::exists(inbox / "deep.json"));
  // The start after the set-aside goes on from the program's own files.
  fs::remove_all(runtime / "zorvane-icons");
  RunningProgram again(env);
  ASSERT_TRUE(again.started());
  ASSERT_TRUE(wait_for_set_up(runtime, 60s));
  again.signal(SIGTERM);
  ASSERT_EQ(again.wait_exit(30s).value_or(-1), 0);
  for (const std::string& name : data_files)
    EXPECT_EQ(copies_set_aside(data, name).size(), 1u) << name;
}

}  // namespace
}  // namespace zorvane::testing
