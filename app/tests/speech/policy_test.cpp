/*
 * Checks when a speech request starts a group, waits in the queue or is refused, and how a running
 * group ends. Each test prepares the state inside a SpeechWorld, sends requests with ask, and
 * plays the page's part with page_ready and page_done. A request that starts a group raises
 * current_token and is not answered until that group ends, while queued and refused ones are
 * answered at once. page_done must carry the token of the running group, so tests read
 * current_token again before each call. Book text takes another path, speak_book_item, which
 * answers through its own callback.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/requests.hpp"
#include "speech_world.hpp"

namespace zorvane::speech {
namespace {

using testing::SpeechWorld;

// One request against a prepared state, and the answer it gets at once.
struct Scenario {
  const char* what;
  // May be null, for a scenario that needs no preparation.
  std::function<void(SpeechWorld&)> before;
  std::function<SpeechRequest()> request;
  // When empty, the request is made with a blank SpeechCard.
  std::string card_id;
  std::optional<std::string> reason;  // none: a group starts
};

TEST(SpeechPolicy, ScenarioTable) {
  // Names the back as still to come, so the card keeps its claim after the word has been played.
  // The busy scenarios below build on that.
  const auto word_first = [] {
    return SpeechWorld::automatic({"word"}, true, "word", {{"word", "back"}});
  };
  const Scenario scenarios[] = {
      {"idle: the first part starts the card", nullptr, word_first, "a", std::nullopt},
      {"quitting: closed", [](SpeechWorld& t) { t.state->quitting = true; },
       [] { return SpeechWorld::user(); }, "a", "closed"},
      {"nothing to speak: empty", nullptr, [] { return SpeechWorld::automatic({"example"}, true); },
       "", "empty"},
      {"other apps loud: automatic speech is quiet",
       [](SpeechWorld& t) {
         // Setting and sound level are both set, since the refusal needs the user's wish as well
         // as the noise.
         t.state->settings.quietWhenAudio = true;
         t.state->audio.loud = true;
       },
       word_first, "a", "quiet"},
      {"other apps loud: a hover speaks",
       [](SpeechWorld& t) {
         t.state->settings.quietWhenAudio = true;
         t.state->audio.loud = true;
       },
       [] { return SpeechWorld::user(true); }, "a", std::nullopt},
      {"microphone in use: a hover is quiet",
       [](SpeechWorld& t) {
         // The microphone rule is stricter than the one for loud apps: it silences a hover too,
         // and of the user's requests here just the speak button gets through.
         t.state->settings.quietWhenMic = true;
         t.state->audio.listening = true;
       },
       [] { return SpeechWorld::user(true); }, "a", "quiet"},
      {"microphone in use: the speak button speaks",
       [](SpeechWorld& t) {
         t.state->settings.quietWhenMic = true;
         t.state->audio.listening = true;
       },
       [] { return SpeechWorld::user(); }, "a", std::nullopt},
      {"another card still expects its back: busy",
       [&](SpeechWorld& t) { t.ask(SpeechWorld::card("a"), word_first()); }, word_first, "b",
       "busy"},
      {"another card expected a minute ago: may start",
       [&](SpeechWorld& t) {
         // The word is played to its end, so no group is in the way any more and the awaited back
         // alone could hold card b off. Moving the clock by kExpectedHoldMs lets that claim lapse.
         t.ask(SpeechWorld::card("a"), word_first());
         t.page_ready();
         t.page_done(t.state->speech.current_token);
         t.clock->advance(std::chrono::milliseconds(kExpectedHoldMs));
       },
       word_first, "b", std::nullopt},
      {"a follow-up of a card never started: busy", nullptr,
       [] { return SpeechWorld::automatic({"back"}, false, "back"); }, "a", "busy"},
      {"a follow-up of a card refused as quiet stays busy",
       [&](SpeechWorld& t) {
         t.state->settings.quietWhenAudio = true;
         t.state->audio.loud = true;
         t.ask(SpeechWorld::card("a"), word_first());
         // The noise is gone before the follow-up is asked, so its refusal comes from the card
         // having never started, not from the quiet rule.
         t.state->audio.loud = false;
       },
       [] { return SpeechWorld::automatic({"back"}, false, "back"); }, "a", "busy"},
      {"a follow-up while its card speaks: queued",
       [&](SpeechWorld& t) { t.ask(SpeechWorld::card("a"), word_first()); },
       [] { return SpeechWorld::automatic({"back"}, false, "back"); }, "a", "queued"},
      {"a follow-up while another card speaks: busy",
       [&](SpeechWorld& t) {
         // Two other causes of busy are ruled out here: the clock moves past the hold on b's
         // awaited back, and card a is entered among the recent cards by hand. What remains is b's
         // word, which is still being spoken.
         t.ask(SpeechWorld::card("b"), word_first());
         t.clock->advance(std::chrono::milliseconds(kExpectedHoldMs));
         t.state->speech.recent.push_back(RecentCard{"a", true, {}, false});
       },
       [] { return SpeechWorld::automatic({"back"}, false, "back"); }, "a", "busy"},
  };
  for (const Scenario& scenario : scenarios) {
    SpeechWorld t;
    if (scenario.before) scenario.before(t);
    // Counted after the preparation, because its own requests may already have been answered, as
    // with the quiet refusal above.
    const size_t before = t.replies().size();
    const uint64_t token_before = t.state->speech.current_token;
    t.ask(scenario.card_id.empty() ? SpeechCard{} : SpeechWorld::card(scenario.card_id),
          scenario.request());
    const auto& heard = t.replies();
    if (!scenario.reason) {
      // Silence alone would not prove a start, so the token must have risen too.
      EXPECT_EQ(heard.size(), before) << scenario.what;
      EXPECT_GT(t.state->speech.current_token, token_before) << scenario.what;
    } else if (*scenario.reason == "queued") {
      ASSERT_EQ(heard.size(), before + 1) << scenario.what;
      EXPECT_EQ(heard.back(), SpeechWorld::queued()) << scenario.what;
    } else {
      ASSERT_EQ(heard.size(), before + 1) << scenario.what;
      EXPECT_EQ(heard.back(), SpeechWorld::failure(scenario.reason->c_str())) << scenario.what;
    }
  }
}

TEST(SpeechPolicy, CueStartsTheCardAndItsPartsFollowInTurn) {
  SpeechWorld w;
  w.state->settings.speakCue = true;
  w.state->settings.cueText = "A\nB";
  // The cue after the last one used is taken: with lines A and B and A used last, B is spoken and
  // becomes last_cue.
  w.state->speech.last_cue = "A";
  SpeechRequest cue;
  cue.what = SpeechWhat::cue;
  cue.idle_start = true;
  cue.expected = std::vector<std::string>{"word", "back"};
  w.ask(SpeechWorld::card("a"), cue);
  w.ask(SpeechWorld::card("a"), SpeechWorld::automatic({"word"}, false, "word"));
  w.ask(SpeechWorld::card("a"), SpeechWorld::automatic({"back"}, false, "back"));
  // Two answers for three requests: the cue started a group and is not answered yet.
  EXPECT_EQ(w.replies(), (std::vector<Json>{SpeechWorld::queued(), SpeechWorld::queued()}));
  w.page_ready();
  // Each call ends one group and lets the next queued one start under a new token: the cue, then
  // the word, then the back.
  w.page_done(w.state->speech.current_token);
  w.page_done(w.state->speech.current_token);
  w.page_done(w.state->speech.current_token);
  EXPECT_EQ(w.groups_played(), (std::vector<std::vector<std::string>>{{"B"}, {"apple"}, {"苹果"}}));
  EXPECT_EQ(w.state->speech.last_cue, "B");
  EXPECT_TRUE(speech_idle(*w.state));
}

TEST(SpeechPolicy, RepeatsFollowTheLastPartWhateverTheOrder) {
  SpeechWorld w;
  w.state->settings.speakRepeat = true;
  // Two repeats come on top of the first reading, so the word "apple" is heard three times in all.
  w.state->settings.speakRepeatTimes = 2;
  w.ask(SpeechWorld::card("a"),
        SpeechWorld::automatic({"word"}, true, "word", {{"word", "back", "example"}}));
  w.page_ready();
  w.page_done(w.state->speech.current_token);
  // The example comes before the back, against the announced order. The repeats therefore wait for
  // the back, the last expected part to arrive, and join its group.
  w.ask(SpeechWorld::card("a"), SpeechWorld::automatic({"example"}, false, "example"));
  w.page_done(w.state->speech.current_token);
  w.ask(SpeechWorld::card("a"), SpeechWorld::automatic({"back"}, false, "back"));
  w.page_done(w.state->speech.current_token);
  // The back is asked for once more after the card is complete; it is spoken without a second
  // round of repeats.
  w.ask(SpeechWorld::card("a"), SpeechWorld::automatic({"back"}, false, "back"));
  EXPECT_EQ(w.groups_played(), (std::vector<std::vector<std::string>>{
                                   {"apple"},
                                   {"I like apples."},
                                   {"苹果", "apple", "apple"},
                                   {"苹果"},
                               }));
}

TEST(SpeechPolicy, UserRequestInterruptsEmptiesTheQueueAndTheReaderHearsInterrupted) {
  SpeechWorld w;
  std::vector<Json> reader;
  speak_book_item(*w.state, "第一句。", "zh-CN",
                  [&](core::CoreState&, const Json& reply) { reader.push_back(reply); });
  w.page_ready();
  // Kept so that the late page answer for the interrupted group can be sent further down.
  const uint64_t book_token = w.state->speech.current_token;
  w.ask(SpeechWorld::card("b"), SpeechWorld::user());
  w.replies();
  EXPECT_EQ(reader, (std::vector<Json>{SpeechWorld::failure("interrupted")}));
  EXPECT_GT(w.state->speech.current_token, book_token);
  EXPECT_FALSE(w.state->speech.current_automatic);
  // The old group's page answer still arrives; it does not end the new group.
  w.page_done(book_token);
  EXPECT_TRUE(speech_in_progress(*w.state));
  w.page_done(w.state->speech.current_token);
  EXPECT_EQ(w.replies().back(), (Json{{"ok", true}, {"engine", "system"}}));
}

TEST(SpeechPolicy, CancelEndsTheGroupTellsThePageAndOnlyAutomaticGroupsForTheLoudCheck) {
  SpeechWorld w;
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  w.page_ready();
  // The user asked for this group, so cancelling automatic speech leaves it running; cancel_speech
  // ends it and tells the page.
  cancel_automatic_speech(*w.state);
  EXPECT_TRUE(speech_in_progress(*w.state));
  cancel_speech(*w.state);
  EXPECT_FALSE(speech_in_progress(*w.state));
  EXPECT_EQ(w.sent().back().channel, "speech:cancel");
  w.ask(SpeechWorld::card("b"), SpeechWorld::automatic({"word"}, true, "word"));
  cancel_automatic_speech(*w.state);
  EXPECT_FALSE(speech_in_progress(*w.state));
  // The end is stamped at the moment of the cancel, with no page_done needed.
  EXPECT_EQ(w.state->speech.last_own_speech_end_ms, w.state->clock->epoch_ms());
}

TEST(SpeechPolicy, BookSegmentsAreRefusedWhileQuietOrQuitting) {
  SpeechWorld w;
  std::vector<Json> reader;
  const auto hear = [&](core::CoreState&, const Json& reply) { reader.push_back(reply); };
  w.state->settings.quietWhenAudio = true;
  w.state->audio.loud = true;
  speak_book_item(*w.state, "一句。", "zh-CN", hear);
  // The noise is still on, so the second answer shows that quitting is checked ahead of the quiet
  // rule.
  w.state->quitting = true;
  speak_book_item(*w.state, "一句。", "zh-CN", hear);
  w.replies();
  EXPECT_EQ(reader,
            (std::vector<Json>{SpeechWorld::failure("quiet"), SpeechWorld::failure("closed")}));
  // A refused segment must not cause anything to be built on the desktop.
  EXPECT_TRUE(w.desktop.built.empty());
}

}  // namespace
}  // namespace zorvane::speech
