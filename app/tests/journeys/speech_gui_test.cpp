// Speech: with speech of appearing cards on, a Chinese, a Japanese kana and an English card
// each fly by and each is heard on the sound server, spoken by a voice of its deck's language.

#include "journey.hpp"
#include "pulse_server.hpp"
#include "voice_spy_log.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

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

class Speech : public Journey {};

TEST_F(Speech, ACardOfEachLanguageIsHeardOnTheSoundServer) {
  zv_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  SoundProbe probe(zv_test::PulseServer::monitor);
  ASSERT_TRUE(probe.ok());
  XUser user;
  ASSERT_TRUE(user.connected());
  // One deck per language, one card each.
  std::vector<JourneyDeck> decks;
  for (const SpokenCard& card : kCards)
    decks.push_back({card.lang, {{card.front, card.back}}});
  write_library(data(), decks);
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
