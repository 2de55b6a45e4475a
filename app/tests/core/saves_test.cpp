#include "core/saves.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core_fixture.hpp"
#include "vocab/progress.hpp"

namespace zorvane::core {
namespace {

using std::chrono::milliseconds;
namespace store = zv_core::store;
using zv_test::read_file;

class CoreSaves : public testing::CoreFixture {};

TEST_F(CoreSaves, TheLoopWritesEachFileWhenItsDeadlinePasses) {
  state->settings.speed = 123;
  store::mark_dirty(state->settings_store, milliseconds(300), clock->now());
  run_pass();  // sleeps until the save deadline, then writes
  const auto written = store::load_json(folder.path() / "settings.json");
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["speed"], 123);
  EXPECT_FALSE(state->settings_store.dirty);
  EXPECT_FALSE(next_deadline(*state).has_value());
}

// Quitting writes every dirty file, even one whose earlier write failed and has no deadline.
TEST_F(CoreSaves, SaveAllWritesEveryDirtyFileAndNothingClean) {
  zv_core::library::create_deck(state->library, zv_core::Json::parse(R"({"name": "Words"})"));
  state->library.progress_store.dirty = true;
  state->bookshelf.store.dirty = true;
  save_all(*state);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.json"));
  const auto library = store::load_json(folder.path() / "library.json");
  ASSERT_TRUE(library);
  EXPECT_EQ((*library)["decks"][0]["name"], "Words");
  EXPECT_EQ(read_file(folder.path() / "books.json"), "{\n  \"version\": 1,\n  \"books\": []\n}");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "progress.json"));
  for (const DataFile file : kDataFiles)
    EXPECT_FALSE(data_store(*state, file).dirty);
}

}  // namespace
}  // namespace zorvane::core
