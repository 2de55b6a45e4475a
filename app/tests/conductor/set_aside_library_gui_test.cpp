// The real program started on a library.json of the wrong shape (a deck export copied over it):
// the learning records of its cards are found in a copy beside progress.json after the first
// save, whether that save comes at once (a deck waiting in the inbox at start) or later, and
// after the quit.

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

constexpr const char* kExportOverLibrary =
    R"({"app":"zorvane","version":1,"name":"My deck","cards":[{"id":"c1","front":"keep me","back":"x"},)"
    R"({"id":"c2","front":"and me","back":"y"}]})";
// One record as this program writes it, one in another program's form.
constexpr const char* kProgress = R"({"version":2,"cards":{"c1":[2,5,0,1700000000000,3,0],)"
                                  R"("c2":{"state":2,"stage":3,"due":0,"seen":5}},"daily":{}})";

void drop_deck_file(const fs::path& inbox) {
  fs::create_directories(inbox);
  zv_test::write_file(inbox / "new.partial", R"({"name":"New","cards":[{"front":"n1"}]})");
  fs::rename(inbox / "new.partial", inbox / "new.json");
}

std::vector<std::string> kept_copies(const fs::path& data) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().filename().native().starts_with("progress.json."))
      copies.push_back(zv_test::read_file(entry.path()));
  }
  return copies;
}

TEST(SetAsideLibrary, TheProgressOfItsCardsOutlivesTheFirstSaveAndTheQuit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  for (const bool deck_waiting_at_start : {true, false}) {
    SCOPED_TRACE(deck_waiting_at_start ? "deck waiting at start" : "deck dropped after set-up");
    TempFolder temp;
    const auto data = temp.path() / "data";
    const auto inbox = data / "inbox";
    const auto runtime = temp.path() / "runtime";
    const std::vector<std::string> env = program_environment(temp.path());
    fs::create_directories(data);
    zv_test::write_file(data / "library.json", kExportOverLibrary);
    zv_test::write_file(data / "progress.json", kProgress);
    if (deck_waiting_at_start) drop_deck_file(inbox);
    RunningProgram program(env);
    ASSERT_TRUE(program.started());
    if (!deck_waiting_at_start) {
      ASSERT_TRUE(wait_for_set_up(runtime, 30s));
      drop_deck_file(inbox);
    }
    // A deck file leaves the inbox once the library holding its cards is saved.
    ASSERT_TRUE(zv_test::wait_for_change(
        inbox, [&] { return !fs::exists(inbox / "new.json"); }, 30s));
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(30s).value_or(-1), 0);

    EXPECT_EQ(kept_copies(data), std::vector<std::string>{kProgress});
    const std::string library = zv_test::read_file(data / "library.json");
    EXPECT_NE(library.find("\"n1\""), std::string::npos) << library;
  }
}

}  // namespace
}  // namespace zorvane::testing
