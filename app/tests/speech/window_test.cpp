/*
 * Drives the speech window's whole life by hand: requests go in through the fake world, the page's
 * answers and the timers are fired by the test, and the replies show what each requester was told.
 * A request that finds no window starts a build and waits until the page is ready; it is then sent
 * as a group under a token, and the page's "started" and "done" must carry that token. A reply
 * names the engine once its request has gone to the page, and leaves it out when the request
 * failed while still waiting. Between groups the window stays open until the idle timer, a
 * retirement, a lost page or a quit ends it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conductor/quit.hpp"
#include "conductor/timers.hpp"
#include "conductor/window_events.hpp"
#include "speech/requests.hpp"
#include "speech_world.hpp"

namespace zorvane::speech {
namespace {

using testing::SpeechWorld;
using timers::SpeechSub;
using timers::TimerKind;

const Json kSystemOk = Json{{"ok", true}, {"engine", "system"}};

// The failure of a request that had already been sent to the page; one that fails earlier gets the
// plain failure_reply without "engine".
Json system_failure(const char* reason) {
  Json reply = failure_reply(reason);
  reply["engine"] = "system";
  return reply;
}

// Two requests made while the window loads share one build. The later one replaces the earlier, so
// only "banana" is played and the first requester hears "busy".
TEST(SpeechWindow, RequestsWaitForThePageInOrderAndASupersededOneIsBusy) {
  SpeechWorld w;
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  w.ask(SpeechWorld::card("b", "banana"), SpeechWorld::user());
  EXPECT_EQ(w.desktop.built.size(), 1u);
  EXPECT_EQ(w.state->speech.window, WindowState::loading);
  EXPECT_TRUE(w.groups_played().empty());
  w.page_ready();
  EXPECT_EQ(w.replies(), (std::vector<Json>{SpeechWorld::failure("busy")}));
  ASSERT_EQ(w.groups_played().size(), 1u);
  EXPECT_EQ(w.groups_played()[0][0], "banana");
  const Json group = w.sent().back().payload;
  EXPECT_EQ(group["token"], w.state->speech.current_token);
  EXPECT_EQ(group["rate"], w.state->settings.speakRate);
  EXPECT_EQ(group["volume"], w.state->settings.speakVolume);
  EXPECT_EQ(group["items"][0], (Json{{"kind", "system"}, {"text", "banana"}, {"lang", "en-US"}}));
}

TEST(SpeechWindow, PageAnswersAreCheckedBeforeTheyCount) {
  SpeechWorld w;
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  w.page_ready();
  const uint64_t token = w.state->speech.current_token;
  // A token counts only as a whole, non-negative JSON number that matches the current group. For
  // token 7, the four messages here carry 7.5, "7", 7.5 and -1; none of them may answer the
  // request or end the group.
  handle_speech_channel(*w.state, "started", {Json(static_cast<double>(token) + 0.5)});
  handle_speech_channel(*w.state, "done",
                        {Json{{"token", std::to_string(token)}, {"spoke", true}}});
  handle_speech_channel(*w.state, "done", {Json{{"token", token + 0.5}, {"spoke", true}}});
  handle_speech_channel(*w.state, "started", {Json(-1)});
  EXPECT_TRUE(w.replies().empty());
  EXPECT_TRUE(speech_in_progress(*w.state));
  // Nothing was spoken and no "started" came first, so this end becomes the "novoice" failure.
  w.page_done(token, 0);
  EXPECT_EQ(w.replies(), (std::vector<Json>{system_failure("novoice")}));
  EXPECT_FALSE(speech_in_progress(*w.state));
  // The group is over, so a late "started" with its old token must not produce a second reply.
  handle_speech_channel(*w.state, "started", {Json(token)});
  EXPECT_EQ(w.replies().size(), 1u);
}

TEST(SpeechWindow, StartedAnswersOnceAndTheTimersCoverASilentPage) {
  SpeechWorld w;
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  w.page_ready();
  const uint64_t token = w.state->speech.current_token;
  handle_speech_channel(*w.state, "started", {Json(token)});
  // The request was answered at "started", so an end that reports nothing spoken adds no "novoice"
  // after it.
  w.page_done(token, false);
  EXPECT_EQ(w.replies(), (std::vector<Json>{kSystemOk}));

  w.ask(SpeechWorld::card("b"), SpeechWorld::user());
  // With no word from the page, the reply timer answers ok by itself, but the group goes on: only
  // the answer was due, not the end.
  conductor::fire_timer(*w.state, TimerKind::speech_reply(w.state->speech.current_token));
  EXPECT_EQ(w.replies().back(), kSystemOk);
  EXPECT_TRUE(speech_in_progress(*w.state));
  // An idle close that fires during a group must leave the window open.
  conductor::fire_timer(*w.state, TimerKind::speech(SpeechSub::WindowIdleClose));
  EXPECT_TRUE(w.window_open());
  // The group timeout stands in for a "done" that never comes. It ends the speech and arms the
  // idle close, which this time does close the window.
  conductor::fire_timer(*w.state, TimerKind::speech(SpeechSub::GroupTimeout));
  EXPECT_FALSE(speech_in_progress(*w.state));
  EXPECT_TRUE(timers::is_armed(w.state->timers, TimerKind::speech(SpeechSub::WindowIdleClose)));
  conductor::fire_timer(*w.state, TimerKind::speech(SpeechSub::WindowIdleClose));
  EXPECT_FALSE(w.window_open());
  EXPECT_EQ(w.state->speech.window, WindowState::absent);
}

TEST(SpeechWindow, AWindowThatCannotBeBuiltAnswersClosedAndTheNextRequestTriesAgain) {
  SpeechWorld w;
  w.desktop.build_error = "no display";
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  EXPECT_EQ(w.replies(), (std::vector<Json>{SpeechWorld::failure("closed")}));
  EXPECT_FALSE(speech_in_progress(*w.state));
  w.desktop.build_error.reset();
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  w.page_ready();
  // The recorder counts failed builds too, so two means the failure was not remembered and the
  // second request really tried again.
  EXPECT_EQ(w.desktop.built.size(), 2u);
  EXPECT_EQ(w.groups_played().size(), 1u);
}

TEST(SpeechWindow, QuitAnswersWaitingAndSentRequestsClosed) {
  SpeechWorld w;
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  w.page_ready();
  w.ask(SpeechWorld::card("b"), SpeechWorld::user());
  // Takes the window away behind the core's back, so that "c" starts a new build and waits while
  // "a" and "b" have already been sent and are still unanswered.
  w.desktop.windows.erase(kSpeechLabel);
  w.state->speech.window = WindowState::absent;
  w.ask(SpeechWorld::card("c"), SpeechWorld::user());
  EXPECT_EQ(w.state->speech.window, WindowState::loading);
  conductor::quit_app(*w.state);
  const auto& heard = w.replies();
  ASSERT_EQ(heard.size(), 3u);
  // Replies come in the order asked: "a" and "b" had reached a page and name the engine, while "c"
  // was still waiting and does not.
  EXPECT_EQ(heard[0], system_failure("closed"));
  EXPECT_EQ(heard[1], system_failure("closed"));
  EXPECT_EQ(heard[2], SpeechWorld::failure("closed"));
  // After the quit a new request is refused at once instead of building another window.
  w.ask(SpeechWorld::card("d"), SpeechWorld::user());
  EXPECT_EQ(w.replies().back(), SpeechWorld::failure("closed"));
}

TEST(SpeechWindow, ALostPageEndsTheGroupAndFailsTheWaitingJobs) {
  SpeechWorld w;
  std::vector<Json> reader;
  speak_book_item(*w.state, "一句。", "zh-CN",
                  [&](core::CoreState&, const Json& reply) { reader.push_back(reply); });
  ASSERT_EQ(w.state->speech.window, WindowState::loading);
  // The page dies while the book item still waits for it, so the reader hears "interrupted" rather
  // than "closed", and without an engine.
  conductor::handle_page_ended(*w.state, kSpeechLabel);
  w.replies();
  EXPECT_EQ(reader, (std::vector<Json>{SpeechWorld::failure("interrupted")}));
  EXPECT_FALSE(w.window_open());
  EXPECT_FALSE(speech_in_progress(*w.state));
}

TEST(SpeechWindow, WakeReachesThePageAndArmsTheIdleClose) {
  SpeechWorld w;
  // The wake was asked for before the page existed, so it has to be kept until the page is ready.
  // The idle close is armed although nothing was spoken, or a window opened only by a wake would
  // stay open.
  wake_speech_page(*w.state);
  w.page_ready();
  ASSERT_FALSE(w.sent().empty());
  EXPECT_EQ(w.sent().back(), (testing::Emitted{kSpeechLabel, "speech:wake", Json{{"ms", 120000}}}));
  EXPECT_TRUE(timers::is_armed(w.state->timers, TimerKind::speech(SpeechSub::WindowIdleClose)));
}

// A window whose page process is being let go cuts no speech short: it closes when the speech
// under way ends, or at once when none is, and the next speech builds a new one.
TEST(SpeechWindow, ARetiringWindowClosesOnceNoSpeechIsUnderWay) {
  SpeechWorld w;
  w.ask(SpeechWorld::card("a"), SpeechWorld::user());
  w.page_ready();
  retire_speech_window(*w.state);
  EXPECT_TRUE(w.window_open()) << "closed under its speech";
  // The end of the group is what lets the retiring window close; no idle timer is fired here.
  w.page_done(w.state->speech.current_token);
  EXPECT_FALSE(w.window_open());
  EXPECT_EQ(w.state->speech.window, WindowState::absent);

  w.ask(SpeechWorld::card("b", "banana"), SpeechWorld::user());
  EXPECT_EQ(w.desktop.built.size(), 2u);
  w.page_ready();
  // Retirement belongs to the old window only. Had the mark survived its close, the end of this
  // group would close the new window too.
  w.page_done(w.state->speech.current_token);
  EXPECT_TRUE(w.window_open()) << "the new window was let go as well";
  // No speech is under way now, so the window closes inside this call, and the mark must be
  // cleared along with it.
  retire_speech_window(*w.state);
  EXPECT_FALSE(w.window_open());
  EXPECT_FALSE(w.state->speech.window_retiring);
}

}  // namespace
}  // namespace zorvane::speech
