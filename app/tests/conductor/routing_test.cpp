/*
 * Checks how a channel text is split into prefix and name, and what a page is told for each
 * prefix. The table test calls split_channel directly. The fixture tests post an ipc::PageRequest
 * on state->tx and then let run_pass() take it, so the post must come first. A request carrying a
 * reply slot gets its error through the future, while one with nullopt expects no answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "conductor/loop.hpp"
#include "core_fixture.hpp"

namespace zorvane::conductor {
namespace {

struct SplitCase {
  const char* channel;
  ChannelPrefix prefix;
  const char* name;
};

TEST(SplitChannel, ThePrefixIsTheWholeTextBeforeTheFirstColon) {
  // The match is exact and minds case, so "zvx" and "Zv" are unknown. Only the first colon splits:
  // "zv:a:b" gives the name "a:b". Without a colon the name is empty.
  const SplitCase cases[] = {
      {"zv:getState", ChannelPrefix::manager, "getState"},
      {"zv:", ChannelPrefix::manager, ""},
      {"zv:a:b", ChannelPrefix::manager, "a:b"},
      {"card:show", ChannelPrefix::card, "show"},
      {"speech:ready", ChannelPrefix::speech, "ready"},
      {"overlay:hover-start", ChannelPrefix::overlay, "hover-start"},
      {"zvx:getState", ChannelPrefix::unknown, "getState"},
      {"Zv:getState", ChannelPrefix::unknown, "getState"},
      {"card", ChannelPrefix::unknown, ""},
      {"", ChannelPrefix::unknown, ""},
      {":x", ChannelPrefix::unknown, "x"},
  };
  for (const SplitCase& c : cases) {
    const ChannelRoute route = split_channel(c.channel);
    EXPECT_EQ(route.prefix, c.prefix) << c.channel;
    EXPECT_EQ(route.name, c.name) << c.channel;
  }
}

struct RouteCase {
  const char* channel;
  const char* error;  // what a waiting page is told
};

class RoutingTest : public testing::CoreFixture {};

// Requests travel through the channel and one loop pass each, as the pages' requests do.
TEST_F(RoutingTest, EachPrefixReachesItsHandlerOrIsRefused) {
  const RouteCase cases[] = {
      {"zv:noSuchMethod", "unknown method: noSuchMethod"},
      {"zv:", "unknown method: "},
      {"card:show", "应用正在退出"},
      {"speech:ready", "应用正在退出"},
      {"overlay:ready", "应用正在退出"},
      {"zvx:getState", "unauthorized sender"},
      {"card", "unauthorized sender"},
      {"lookup:ready", "unauthorized sender"},
  };
  for (const RouteCase& c : cases) {
    auto [slot, answer] = ipc::make_reply_future();
    state->tx.post(ipc::PageRequest{std::move(slot), "overlay-1", c.channel, {}});
    run_pass();
    // The zero wait demands the answer from this one pass; get() alone would block on a request
    // left unanswered.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.channel;
    const ipc::ReplyResult result = answer.get();
    EXPECT_FALSE(result.ok()) << c.channel;
    EXPECT_EQ(result.error().message, c.error) << c.channel;
  }
}

TEST_F(RoutingTest, OneWayRequestsAreTakenWithoutAnAnswer) {
  for (const char* channel : {"zv:noSuchMethod", "overlay:ready", "nobody:x"}) {
    state->tx.post(ipc::PageRequest{std::nullopt, "manager", channel, {}});
    run_pass();
  }
  EXPECT_FALSE(rx.try_receive().has_value());
}

}  // namespace
}  // namespace zorvane::conductor
