/*
 * Checks two decisions about showing cards: whether the next one may appear yet, and which parts
 * are spoken when it does. may_show_next_card gets the settings, the time, the items in flight,
 * the speech state and the last card sent, so a table of rows can cover it without a clock or real
 * speech. appear_parts is followed through successive changes to one settings object.
 */
#include "zv_core/speech/text_pacing.hpp"

#include <gtest/gtest.h>

namespace zv_core::speech_text {
namespace {

// A fixed time in milliseconds, so a card's age is simply the amount subtracted from it.
constexpr int64_t kNow = 1'700'000'000'000;

// One row: three settings, then the state at the moment of asking, then the expected answer. An
// empty last means no card has been sent.
struct Case {
  const char* what;
  bool one_at_a_time;
  bool wait_for_speech;
  bool speak_on_appear;
  uint64_t flying;
  bool speech_idle;
  std::optional<SentCard> last;
  bool allowed;
};

TEST(MayShowNextCard, OneAtATimeAndTheSpeechWait) {
  // After the time, the flags mean confirmed shown, gone, and parts to speak. The ages 1499 and
  // 1500 sit on the two sides of the limit: at 1500 ms an unconfirmed card no longer counts as
  // arriving.
  const SentCard arriving{kNow - 1499, false, false, false};
  const SentCard confirmed{kNow - 1499, true, false, false};
  const SentCard late{kNow - 1500, false, false, false};
  const SentCard speaking_parts{kNow - 5000, true, false, true};
  const SentCard gone_with_parts{kNow - 5000, true, true, true};
  const Case cases[] = {
      {"nothing set: always", false, false, false, 3, false, arriving, true},
      {"one at a time, items in flight", true, false, false, 1, true, std::nullopt, false},
      {"one at a time, the last card still arriving", true, false, false, 0, true, arriving, false},
      {"one at a time, the last card confirmed shown", true, false, false, 0, true, confirmed,
       true},
      {"one at a time, 1500 ms without a report is no longer arriving", true, false, false, 0, true,
       late, true},
      {"speech wait without speakOnAppear does not wait", false, true, false, 0, false,
       speaking_parts, true},
      {"speech wait: speech busy", false, true, true, 0, false, std::nullopt, false},
      {"speech wait: the last card still arriving", false, true, true, 0, true, arriving, false},
      {"speech wait: the last card on screen with parts to speak", false, true, true, 0, true,
       speaking_parts, false},
      {"speech wait: the last card gone, parts left over", false, true, true, 0, true,
       gone_with_parts, true},
      {"speech wait: items in flight do not matter", false, true, true, 4, true, confirmed, true},
  };
  for (const Case& c : cases) {
    // Created afresh for each row, so no setting carries over; those not assigned below keep their
    // defaults.
    defaults::Settings settings;
    settings.oneAtATime = c.one_at_a_time;
    settings.waitForSpeech = c.wait_for_speech;
    settings.speakOnAppear = c.speak_on_appear;
    EXPECT_EQ(may_show_next_card(settings, kNow, c.flying, c.speech_idle, c.last), c.allowed)
        << c.what;
  }
}

TEST(AppearParts, FollowTheSettingsAndTheCard) {
  defaults::Settings settings;
  settings.speakBack = true;
  settings.speakExample = true;
  settings.showExample = true;
  settings.content = "both";
  EXPECT_EQ(appear_parts(settings, true, true),
            (std::vector<std::string>{"word", "back", "example"}));
  // With both card flags off, the same settings give the word alone: a setting cannot add a part
  // the card lacks.
  EXPECT_EQ(appear_parts(settings, false, false), (std::vector<std::string>{"word"}));
  // The back is left out although speakBack is still on.
  settings.content = "front";
  EXPECT_EQ(appear_parts(settings, true, true), (std::vector<std::string>{"word", "example"}))
      << "the back never comes into view";
  // The content is still "front" from above, so hiding the example leaves just the word, even with
  // speakExample on.
  settings.showExample = false;
  EXPECT_EQ(appear_parts(settings, true, true), (std::vector<std::string>{"word"}));
}

}  // namespace
}  // namespace zv_core::speech_text
