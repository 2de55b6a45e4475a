/*
 * Checks how the lookup finds out whether the player is running and what follows from the answer.
 * A question about the status is answered from a recent result, joins a ping under way or starts a
 * new one; when the ping ends or times out, those waiting are answered together. The popup asks in
 * the same way as the manager and opens or leaves a note accordingly. Pings run outside the core
 * loop, so tests pump it until the result has arrived. The last tests cover opening links and
 * starting the player.
 */
#include "lookup/player.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "fake_http.hpp"
#include "ipc/channel.hpp"
#include "lookup_fixture.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

using zorvane::testing::FakeHttpServer;
using zorvane::testing::LookupFixture;
using zv_core::Json;
namespace lookup = zorvane::lookup;
namespace ipc = zorvane::ipc;

// The answer that counts as online needs both parts, status 200 and this app name. The ping test
// below spoils one of them at a time.
std::string quorvel_answer() {
  return FakeHttpServer::response(200, R"({"app":"quorvel","version":3})");
}

TEST(PlayerPing, OnlineOnlyWhenTheAnswerNamesThePlayer) {
  FakeHttpServer player([](const auto&) { return quorvel_answer(); });
  EXPECT_TRUE(lookup::ping_player(player.origin()));
  EXPECT_EQ(player.requests().at(0).path, "/api/ping");

  FakeHttpServer other(
      [](const auto&) { return FakeHttpServer::response(200, R"({"app":"other"})"); });
  EXPECT_FALSE(lookup::ping_player(other.origin()));
  FakeHttpServer failing(
      [](const auto&) { return FakeHttpServer::response(500, R"({"app":"quorvel"})"); });
  EXPECT_FALSE(lookup::ping_player(failing.origin()));
}

TEST(PlayerPing, NoPlayerAndASlowPlayerAreOffline) {
  int port = 0;
  {
    // The server lives only in this block. Its port is read before it goes away, which leaves an
    // address where nothing listens any more.
    FakeHttpServer gone([](const auto&) { return std::nullopt; });
    port = gone.port();
  }
  EXPECT_FALSE(lookup::ping_player("http://127.0.0.1:" + std::to_string(port)));
  FakeHttpServer slow([](const auto&) { return std::nullopt; });
  // Measured on the real clock, because the ping takes nothing but an origin and has to give up by
  // itself when the server stays silent.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(lookup::ping_player(slow.origin()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

class PlayerStatus : public LookupFixture {
 protected:
  // Replies in order of arrival, from all the slots made below; tests pick them out by index.
  std::vector<ipc::ReplyResult> answers;
  lookup::StatusRequest manager_request() {
    return lookup::ManagerStatusRequest{
        ipc::ReplySlot([this](ipc::ReplyResult result) { answers.push_back(std::move(result)); })};
  }
};

TEST_F(PlayerStatus, OwnPageIsAvailableWithoutAnyRequest) {
  // Asks for a fresh status, yet there is no server to ask: the own page is reported as available
  // with its origin and path, the path without the query.
  lookup::check_player(*state, true, manager_request());
  pump_until([&] { return !answers.empty(); });
  EXPECT_EQ(zv_core::json::to_compact(std::get<Json>(*answers[0])),
            R"({"ok":true,"source":"ai","origin":"zorvane://localhost",)"
            R"("path":"/renderer/lookup/index.html"})");
}

TEST_F(PlayerStatus, TwoQuestionsASecondApartMakeOnePing) {
  FakeHttpServer player([](const auto&) { return quorvel_answer(); });
  state->settings.lookupSource = "player";
  state->lookup.player_origin = player.origin();
  // The loop is not pumped between these two calls, so the second arrives before the first one's
  // result can be handled.
  lookup::check_player(*state, false, manager_request());
  lookup::check_player(*state, false, manager_request());  // joins the ping under way
  pump_until([&] { return answers.size() == 2; });
  clock->advance(std::chrono::milliseconds(1000));
  lookup::check_player(*state, false, manager_request());
  ASSERT_EQ(answers.size(), 3u);  // from the cache, at once
  EXPECT_EQ(player.requests().size(), 1u);
  EXPECT_EQ(std::get<Json>(*answers[2])["ok"], true);
  EXPECT_EQ(std::get<Json>(*answers[2])["source"], "player");
  EXPECT_EQ(std::get<Json>(*answers[2])["origin"], player.origin());

  // With true the stored status is passed over, although it was still good enough for the question
  // just before, and a second request reaches the server.
  lookup::check_player(*state, true, manager_request());
  pump_until([&] { return answers.size() == 4; });
  EXPECT_EQ(player.requests().size(), 2u);
}

TEST_F(PlayerStatus, AnOfflinePlayerLeavesTheBandANote) {
  FakeHttpServer other([](const auto&) { return FakeHttpServer::response(200, R"({"app":"x"})"); });
  state->settings.lookupSource = "player";
  state->lookup.player_origin = other.origin();
  request_popup();
  EXPECT_TRUE(desktop.built.empty());
  // The content is not kept for later; the request ends here, and the band's pin carries the note
  // in place of a popup.
  EXPECT_FALSE(state->lookup.pending);
  ASSERT_FALSE(pins().empty());
  EXPECT_EQ(pins().back().payload["note"], "offline");
}

TEST_F(PlayerStatus, AReplacedPopupRequestIsAnsweredOnceByTheSamePing) {
  // Set by hand, since the fixture's helper would wait for the status between the two requests.
  // Both are made before any answer, so one window is built and it gets the later content.
  state->lookup.band_held = true;
  lookup::request_popup(*state, content("1:1"));
  lookup::request_popup(*state, content("1:2"));
  pump_until([&] { return !state->lookup.ping_under_way; });
  EXPECT_EQ(desktop.built.size(), 1u);
  EXPECT_EQ(state->lookup.pending->key, "1:2");
}

TEST_F(PlayerStatus, ALatePingIsIgnored) {
  state->settings.lookupSource = "player";
  state->lookup.player_origin = "http://127.0.0.1:9";
  lookup::check_player(*state, false, manager_request());
  // Read before the timeout fires, so that it names the ping being given up. The late result below
  // claims online, so accepting it would show in the state.
  const uint64_t ping = state->lookup.current_ping;
  lookup::fire_timer(*state, zorvane::timers::LookupSub::PingTimeout);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<Json>(*answers[0])["ok"], false);
  lookup::finish_player_ping(*state, ping, true);
  EXPECT_FALSE(state->lookup.player_online);
  // The real ping's thread answers too; it must be done before the process ends.
  bool answered = false;
  // The exchange returns false the first time and true the second, so pump_until cannot return at
  // its first check.
  pump_until([&] { return std::exchange(answered, true); });
  EXPECT_FALSE(state->lookup.player_online);
}

TEST(PlayerLinks, OnlyWebLinksAreOpened) {
  std::mutex lock;
  std::condition_variable opened;
  std::vector<std::string> uris;
  const lookup::UriOpener open = [&](const std::string& uri) {
    std::lock_guard<std::mutex> guard(lock);
    uris.push_back(uri);
    opened.notify_all();
    return zv_core::success();
  };
  lookup::open_external_link(open, "mailto:a@b.c");
  lookup::open_external_link(open, "file:///etc/passwd");
  // The web link comes last to give the test something to wait for, as a call that never happens
  // cannot be waited for. The full list is then compared, so a refused link that got through
  // earlier would show.
  lookup::open_external_link(open, "https://example.com/");
  std::unique_lock<std::mutex> guard(lock);
  ASSERT_TRUE(opened.wait_for(guard, std::chrono::seconds(20), [&] { return !uris.empty(); }));
  EXPECT_EQ(uris, std::vector<std::string>{"https://example.com/"});
}

TEST_F(PlayerStatus, StartingThePlayerAnswersWhetherItStarted) {
  // Only the start link fails, so a false answer also shows that this link was the one opened. The
  // failure reaches the caller as the plain value false, not as an error.
  state->desktop.open_uri = [](const std::string& uri) -> zv_core::Result<void> {
    if (uri == "quorvel://start") return zv_core::Error{{}, "no handler"};
    return zv_core::success();
  };
  lookup::spawn_open_player(*state, ipc::ReplySlot([this](ipc::ReplyResult result) {
    answers.push_back(std::move(result));
  }));
  pump_until([&] { return !answers.empty(); });
  EXPECT_EQ(std::get<Json>(*answers[0]), false);
}

}  // namespace
