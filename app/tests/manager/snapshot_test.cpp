// The state snapshot key by key on a fixed clock, and its push: coalesced over 40 ms, built
// only while the manager window exists.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "conductor/settings_changes.hpp"
#include "engine_fixture.hpp"
#include "manager/requests.hpp"
#include "manager/snapshot.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::testing {
namespace {

using zv_core::Json;

constexpr const char* kGolden = "tests/fixtures/manager/snapshot.json";

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(ZV_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StateSnapshot : public EngineFixture {
 protected:
  StateSnapshot() {
    // The login item is read from the autostart folder: keep it to this test's own.
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    state->library.clock = [this] { return clock->epoch_ms(); };
  }

  void ask(const std::string& method, std::vector<Json> args) {
    manager::handle_manager_request(*state, method, std::move(args), std::nullopt);
  }
};

TEST_F(StateSnapshot, MatchesTheGoldenFileOnAFixedClock) {
  zv_core::library::Deck& words = add_deck("d1", {"c1", "c2", "c3"});
  words.lang = "auto";
  words.cards[0].set(zv_core::library::CardField::front, "雨");
  words.cards[1].set(zv_core::library::CardField::front, "あめ");
  add_deck("d2", {}).enabled = false;
  set_progress("c1", {2, 4, 0, 1000, 2, 5000});
  set_progress("c2", {1, 2, 1, 900, 1.5, 0});
  set_progress("c3", {1, 1, 1, 800, 0, 0});
  zv_core::library::daily_entry(state->library.progress,
                                zv_core::library::day_key(clock->epoch_ms()))
      .shown = 7;
  conductor::snooze(*state, Json(15));

  Json snapshot = manager::build_state_snapshot(*state);
  EXPECT_EQ(snapshot["env"]["dataDir"], state->data_folder.native());
  snapshot["env"]["dataDir"] = "<data folder>";
  EXPECT_EQ(zv_core::json::serialize(snapshot, zv_core::json::Form::pretty) + "\n",
            read_source_file(kGolden));
}

TEST_F(StateSnapshot, ADataFolderThatIsNotUtf8IsShownWithReplacementCharacters) {
  state->data_folder = folder.path() / "Zor\xffvane";
  const Json snapshot = manager::build_state_snapshot(*state);
  EXPECT_EQ(snapshot["env"]["dataDir"], (folder.path() / "Zor\xEF\xBF\xBDvane").native());
  EXPECT_NO_THROW(zv_core::json::to_compact(snapshot));
}

TEST_F(StateSnapshot, TheVoiceLanguagesAreThoseTheDesktopReports) {
  EXPECT_FALSE(manager::build_state_snapshot(*state)["env"].contains("voiceLangs"))
      << "not known where the desktop has no voices to ask";
  state->desktop.voice_languages = [] { return std::vector<std::string>{"zh-CN", "en-US"}; };
  EXPECT_EQ(manager::build_state_snapshot(*state)["env"]["voiceLangs"], Json({"zh-CN", "en-US"}));
  state->desktop.voice_languages = [] { return std::vector<std::string>{}; };
  EXPECT_EQ(manager::build_state_snapshot(*state)["env"]["voiceLangs"], Json::array());
}

TEST_F(StateSnapshot, WithNoDecksTheListIsEmptyAndTheStatusStillRuns) {
  const Json snapshot = manager::build_state_snapshot(*state);
  EXPECT_EQ(snapshot["decks"], Json::array());
  EXPECT_EQ(zv_core::json::to_compact(snapshot["status"]), R"({"state":"running","until":0})");
}

TEST_F(StateSnapshot, TenChangesWithin40MsPushOneState) {
  desktop.windows["manager"] = {};
  add_deck("d1", {"c1"});
  for (int i = 0; i < 10; ++i) {
    ask(i % 2 ? "setCardsState" : "updateSettings",
        i % 2 ? std::vector<Json>{Json("d1"), Json::array({"c1"}), Json(2 - (i / 2) % 2)}
              : std::vector<Json>{Json{{"speakRate", 0.5 + 0.1 * (i / 2)}}});
    advance(3);
  }
  advance(39 - 30);
  EXPECT_EQ(desktop.state_pushes(), 0u);
  advance(1);
  ASSERT_EQ(desktop.state_pushes(), 1u);
  const Json pushed = desktop.on_channel("zv:event").back().payload;
  EXPECT_DOUBLE_EQ(pushed["state"]["settings"]["speakRate"].get<double>(), 0.9);
  EXPECT_FALSE(pushed["state"].contains("view"));
  advance(1000);
  EXPECT_EQ(desktop.state_pushes(), 1u) << "no push without a change";
}

TEST_F(StateSnapshot, WithTheManagerClosedNoStateIsBuiltWhenThePushFires) {
  ask("createDeck", {});
  advance(40);
  EXPECT_EQ(desktop.state_pushes(), 0u);
  EXPECT_TRUE(desktop.on_channel("zv:event").empty());
}

}  // namespace
}  // namespace zorvane::testing
