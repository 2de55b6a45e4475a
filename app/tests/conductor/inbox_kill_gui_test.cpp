// The real program killed with SIGKILL right after a deck file left the inbox: its cards are in
// library.json, whether the file came in while the program ran or was waiting at its start.

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "running_program.hpp"
#include "zv_core/base/store.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Written under another name and renamed, so the program never reads half a file.
void drop_deck_file(const fs::path& inbox, int round) {
  fs::create_directories(inbox);
  std::string cards;
  for (int i = 0; i < 200; ++i)
    cards +=
        std::string(i ? "," : "") + "\"r" + std::to_string(round) + "-" + std::to_string(i) + "\"";
  const fs::path partial = inbox / "drop.partial";
  zv_test::write_file(partial, R"({"name": "Dropped", "cards": [)" + cards + "]}");
  fs::rename(partial, inbox / "drop.json");
}

size_t dropped_cards_on_disk(const fs::path& data) {
  const auto library = zv_core::store::load_json(data / "library.json");
  if (!library) return 0;
  for (const auto& deck : (*library)["decks"]) {
    if (deck["name"] == "Dropped") return deck["cards"].size();
  }
  return 0;
}

TEST(ProgramKill, CardsOfAFileThatLeftTheInboxSurviveSigkill) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder temp;
  const auto data = temp.path() / "data";
  const auto inbox = data / "inbox";
  const auto runtime = temp.path() / "runtime";
  const std::vector<std::string> env = program_environment(temp.path());
  for (int round = 0; round < 4; ++round) {
    // Even rounds drop the file while the program runs, odd ones before it starts.
    const bool while_running = round % 2 == 0;
    if (!while_running) drop_deck_file(inbox, round);
    RunningProgram program(env);
    ASSERT_TRUE(program.started());
    if (while_running) {
      ASSERT_TRUE(wait_for_set_up(runtime, 30s)) << round;
      drop_deck_file(inbox, round);
    }
    ASSERT_TRUE(zv_test::wait_for_change(
        inbox, [&] { return !fs::exists(inbox / "drop.json"); }, 30s))
        << round;
    program.signal(SIGKILL);
    ASSERT_TRUE(program.wait_exit(20s)) << round;
    EXPECT_EQ(dropped_cards_on_disk(data), static_cast<size_t>(200 * (round + 1))) << round;
    fs::remove_all(runtime / "zorvane-icons");
  }
}

}  // namespace
}  // namespace zorvane::testing
