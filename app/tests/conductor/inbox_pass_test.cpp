// The inbox pass of the running core: files are read and parsed on a thread of their own, so the
// core is free while a large drop is parsed; it applies, saves and deletes them when the read
// comes back as a job.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "conductor/quit.hpp"
#include "conductor/setup.hpp"
#include "core_fixture.hpp"
#include "zv_core/base/store.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

class InboxPass : public CoreFixture {
 protected:
  InboxPass() : inbox(folder.path() / "inbox") {
    fs::create_directories(inbox);
    state->inbox_folder = inbox;
  }

  void drop(const std::string& name, const std::string& deck, size_t cards) {
    std::string list;
    for (size_t i = 0; i < cards; ++i)
      list += std::string(i ? "," : "") + "{\"front\":\"w" + std::to_string(i) + "\"}";
    std::ofstream(inbox / name, std::ios::binary)
        << "{\"name\":\"" << deck << "\",\"cards\":[" << list << "]}";
  }

  size_t cards_of(const std::string& deck) const {
    for (const auto& held : state->library.decks) {
      if (held.name == deck) return held.cards.size();
    }
    return 0;
  }

  void finish_reading() {
    pump_until([&] { return !state->inbox_pass.reading; });
  }

  fs::path inbox;
};

TEST_F(InboxPass, ALargeDropIsReadAwayFromTheCoreAndAppliedByAJob) {
  drop("big.json", "Big", 20'000);
  conductor::rescan_inbox(*state);
  // Nothing is applied before the read comes back; the core meanwhile answers other messages.
  EXPECT_TRUE(state->inbox_pass.reading);
  EXPECT_EQ(cards_of("Big"), 0u);
  finish_reading();
  EXPECT_EQ(cards_of("Big"), 20'000u);
  EXPECT_FALSE(fs::exists(inbox / "big.json"));
  // Deleted only once the cards were on disk.
  const auto written = zv_core::store::load_json(folder.path() / "library.json");
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["decks"][0]["cards"].size(), 20'000u);
}

TEST_F(InboxPass, APassAskedForWhileReadingRunsOnceItIsApplied) {
  drop("a.json", "First", 2000);
  conductor::rescan_inbox(*state);
  drop("b.json", "Second", 3);
  conductor::rescan_inbox(*state);
  EXPECT_TRUE(state->inbox_pass.again);
  // The first pass may or may not have seen b.json; the second one takes it in any case.
  finish_reading();
  EXPECT_FALSE(state->inbox_pass.again);
  EXPECT_EQ(cards_of("First"), 2000u);
  EXPECT_EQ(cards_of("Second"), 3u);
  EXPECT_TRUE(fs::is_empty(inbox));
}

TEST_F(InboxPass, AQuitWhileReadingAppliesNothingAndLeavesTheFile) {
  drop("late.json", "Late", 5000);
  conductor::rescan_inbox(*state);
  conductor::quit_app(*state);
  finish_reading();
  EXPECT_EQ(cards_of("Late"), 0u);
  EXPECT_TRUE(fs::exists(inbox / "late.json"));
}

}  // namespace
}  // namespace zorvane::testing
