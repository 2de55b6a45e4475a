/*
 * Feeds JSON messages into the page handler as if the popup's page had sent them, and checks which
 * change the lookup state, which get a reply and which are dropped. A message goes in with its
 * sender's address, by default that of the own page, and replies are read back from the recording
 * desktop. A message counts only while a popup window is open, which is why tests ask for the
 * popup before they send.
 */
#include "lookup/page.hpp"

#include <gtest/gtest.h>

#include "lookup_fixture.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

using zorvane::testing::LookupFixture;
using zv_core::Json;
namespace lookup = zorvane::lookup;

class LookupPage : public LookupFixture {
 protected:
  // Keeps the order of posting, so a test can count and index the answers of one type whatever
  // else was posted to the page.
  std::vector<Json> of_type(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& m : desktop.lookup_posts)
      if (m["type"] == type) out.push_back(m);
    return out;
  }
};

// The same busy message is tried with one condition wrong at a time. The accepted one comes last
// and shows that the earlier ones failed for that condition and not for their content.
TEST_F(LookupPage, MessagesNeedAnOpenWindowAndTheCurrentPage) {
  page_says(R"({"from":"reader","type":"busy","busy":true})");
  EXPECT_FALSE(state->lookup.busy);  // no window
  request_popup();
  page_says(R"({"from":"reader","type":"busy","busy":true})",
            "zorvane://localhost/renderer/manager/index.html");
  EXPECT_FALSE(state->lookup.busy);  // another page
  page_says(R"({"from":"host","type":"busy","busy":true})");
  EXPECT_FALSE(state->lookup.busy);  // not from the page
  page_says(R"({"from":"reader","type":"busy","busy":true})");
  EXPECT_TRUE(state->lookup.busy);
}

// The window stays open here; only the setting changes. The own page's address then no longer
// belongs to the chosen source, so a message that was valid a moment before is ignored.
TEST_F(LookupPage, MessagesOfTheOldPageAreDroppedAfterTheSourceChanged) {
  request_popup();
  state->settings.lookupSource = "player";
  page_says(R"({"from":"reader","type":"busy","busy":true})");
  EXPECT_FALSE(state->lookup.busy);
}

TEST_F(LookupPage, DownAndUpSetThePlayerStatus) {
  request_popup();
  page_says(R"({"from":"reader","type":"down"})");
  EXPECT_EQ(state->lookup.status_ms, state->clock->epoch_ms());
  EXPECT_FALSE(state->lookup.player_online);
  page_says(R"({"from":"reader","type":"up"})");
  EXPECT_EQ(state->lookup.status_ms, 0);
}

TEST_F(LookupPage, ExplainAndSaveFromThePlayerPageGetNoAnswer) {
  state->settings.lookupSource = "player";
  state->lookup.player_origin = "http://localhost:5177";
  state->lookup.band_held = true;
  // A status stamped now and marked online takes the place of a ping, so the popup request needs
  // no server at that origin.
  state->lookup.status_ms = state->clock->epoch_ms();
  state->lookup.player_online = true;
  lookup::request_popup(*state, content());
  const std::string player = "http://localhost:5177/reader.html?mode=strip";
  page_says(R"({"from":"reader","type":"save","id":"s1","term":"猫","book":{"title":"T"}})",
            player);
  page_says(R"({"from":"reader","type":"explain","id":"e1","term":"猫"})", player);
  EXPECT_TRUE(desktop.lookup_posts.empty());
  EXPECT_TRUE(state->library.decks.empty());
}

TEST_F(LookupPage, SaveAnswersSavedWithTheMessageId) {
  request_popup();
  // The term is sent with spaces around it and comes back trimmed, and the deck's name is built
  // from the book's title: "T" gives "T 生词".
  page_says(R"({"from":"reader","type":"save","id":"s7","term":" 猫 ","book":{"title":"T"},)"
            R"("lang":"ja-JP","meaning":"cat"})");
  const auto saved = of_type("saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(zv_core::json::to_compact(saved[0]),
            R"({"type":"saved","id":"s7","ok":true,"added":true,"term":"猫","deck":"T 生词"})");
}

// One id holds a space, the other is empty. Neither gets even an answer with ok false, unlike an
// empty term under a valid id.
TEST_F(LookupPage, ExplainWithAnInvalidIdIsDropped) {
  request_popup();
  page_says(R"({"from":"reader","type":"explain","id":"e 1","term":"猫"})");
  page_says(R"({"from":"reader","type":"explain","id":"","term":"猫"})");
  EXPECT_TRUE(of_type("explained").empty());
}

TEST_F(LookupPage, EmptyTermIsAnsweredAtOnce) {
  request_popup();
  page_says(R"({"from":"reader","type":"explain","id":"e1","term":"   "})");
  // Read without pumping the loop: the answer has to be posted before the handler returns.
  const auto explained = of_type("explained");
  ASSERT_EQ(explained.size(), 1u);
  EXPECT_EQ(zv_core::json::to_compact(explained[0]),
            R"({"type":"explained","id":"e1","ok":false,"error":"没有选中要解释的内容。"})");
}

TEST_F(LookupPage, WithoutATokenTheExplanationSaysSoAndNothingIsSent) {
  ASSERT_TRUE(state->lookup.gateway.token.empty());
  request_popup();
  page_says(R"({"from":"reader","type":"explain","id":"e2","term":"猫","sentence":"猫がいる。"})");
  pump_until([&] { return !of_type("explained").empty(); });
  EXPECT_EQ(zv_core::json::to_compact(of_type("explained")[0]),
            R"({"type":"explained","id":"e2","ok":false,"error":"这个版本没有带 AI 解释。"})");
}

// Both calls carry the same id and answer and differ in the window id alone. The page has not
// reported ready, so no content has been posted and the whole list of posts can be counted.
TEST_F(LookupPage, AnAnswerForAnotherWindowIsDropped) {
  request_popup();
  Json answer = Json::object();
  answer["ok"] = false;
  lookup::send_explained(*state, {state->lookup.window_id + 1, "e1"}, answer);
  EXPECT_TRUE(desktop.lookup_posts.empty());
  lookup::send_explained(*state, {state->lookup.window_id, "e1"}, answer);
  EXPECT_EQ(desktop.lookup_posts.size(), 1u);
}

TEST_F(LookupPage, BuildPageMessageKeepsTheAnswersFieldsInOrder) {
  const Json answer = zv_core::json::parse_json(R"({"ok":true,"b":1,"a":2})").value();
  EXPECT_EQ(zv_core::json::to_compact(lookup::build_page_message("saved", "s1", answer)),
            R"({"type":"saved","id":"s1","ok":true,"b":1,"a":2})");
  // An answer that is not an object has no fields to add, so just the type and id remain.
  EXPECT_EQ(zv_core::json::to_compact(lookup::build_page_message("saved", "s1", Json(3))),
            R"({"type":"saved","id":"s1"})");
}

}  // namespace
