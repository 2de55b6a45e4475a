// Speech: with speech of appearing cards on, a Chinese, a Japanese kana and an English card
// each fly by and each is heard on the sound server, spoken by a voice of its deck's language.

#include "journey.hpp"
#include "pulse_server.hpp"
#include "vocab/library.hpp"
#include "voice_spy_log.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

namespace library = zv_core::library;

struct SpokenCard {
  const char* lang;
  const char* front;
  const char* back;
};
constexpr SpokenCard kCards[] = {
    {"zh-CN", "苹果", "apple"},
    {"ja-JP", "さくら", "cherry blossom"},
    {"en-US", "window", "窗户"},
};

// One deck per language, one card each: no sample decks, since the library is not new.
void write_library(const fs::path& data) {
  library::Library made;
  library::init_library(made, data);
  for (const SpokenCard& card : kCards) {
    const library::Deck deck = library::create_deck(made, {{"name", card.lang}});
    library::find_deck(made.decks, deck.id)->lang = card.lang;
    library::add_cards(made, deck.id, Json::array({{{"front", card.front}, {"back", card.back}}}),
                       false);
  }
  ASSERT_FALSE(library::save_library(made.library_store, made.decks, library::kLibraryVersion));
}

class Speech : public Journey {};

TEST_F(Speech, ACardOfEachLanguageIsHeardOnTheSoundServer) {
  zv_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  SoundProbe probe(zv_test::PulseServer::monitor);
  ASSERT_TRUE(probe.ok());
  XUser user;
  ASSERT_TRUE(user.connected());
  write_library(data());
  zv_test::write_file(data() / "settings.json", R"({"speakOnAppear": true, "intervalSec": 1})");
  const fs::path spy = logs() / "spy";
  fs::create_directories(spy);
  const fs::path log = spy / "voices.log";
  start({"--hidden"},
        {std::string("LD_PRELOAD=") + ZV_VOICE_SPY, "ZV_VOICE_SPY_LOG=" + log.string()});
  // Input, as from a user at the desktop: an idle display keeps the cards away.
  user.move_to(640, 10);

  std::set<std::string> unheard;
  for (const SpokenCard& card : kCards)
    unheard.insert(card.front);
  std::vector<Utterance> spoken;
  const auto front_of = [](const Utterance& utterance) -> std::optional<std::string> {
    for (const SpokenCard& card : kCards)
      if (utterance.text == card.front) return std::string(card.front);
    return std::nullopt;
  };
  hear_each(probe, log, unheard, front_of, std::chrono::steady_clock::now() + 120s, spoken);
  step("spoken");
  EXPECT_TRUE(unheard.empty()) << "not heard: " << *unheard.begin()
                               << "; spoken:" << describe(spoken);
}

}  // namespace
}  // namespace zorvane::testing
