// The manager's requests as the page sends them: every method by name with arguments of the
// wrong type, unknown ids, the shape of each answer, and one-way calls that answer nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/timer_table.hpp"
#include "engine_fixture.hpp"
#include "ipc/channel.hpp"
#include "manager/arguments.hpp"
#include "manager/requests.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::testing {
namespace {

using zv_core::Json;

Json parse(const std::string& text) {
  auto parsed = zv_core::json::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value_or(Json());
}

class ManagerRequests : public EngineFixture {
 protected:
  ManagerRequests() {
    zv_core::library::Deck& deck = add_deck("d1", {"c1", "c2"});
    deck.cards[0].set(zv_core::library::CardField::back, "1,2");
    deck.cards[1].set(zv_core::library::CardField::accent, "3,0");
  }

  // The answer as compact JSON, "error: " and the text for an error, or "(none)" when the
  // request was not answered at once.
  std::string ask(const std::string& method, const std::string& args = "[]") {
    auto [slot, answer] = ipc::make_reply_future();
    std::vector<Json> list;
    for (const Json& arg : parse(args))
      list.push_back(arg);
    manager::handle_manager_request(*state, method, std::move(list), std::move(slot));
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "(none)";
    const ipc::ReplyResult result = answer.get();
    if (!result) return "error: " + result.error().message;
    if (const auto* text = std::get_if<ipc::JsonText>(&*result)) return text->text;
    return zv_core::json::to_compact(std::get<Json>(*result));
  }

  size_t deck_count() const { return state->library.decks.size(); }
};

struct Case {
  const char* method;
  const char* args;
  const char* answer;  // nothing: any answer but an error
};

constexpr const char* kNoImport =
    R"({"deckId":null,"added":0,"skipped":0,"full":0,"unreadable":0})";

// Each case runs on a fresh library holding deck d1 with the cards c1 and c2.
constexpr Case kCases[] = {
    {"getstate", "[]", "error: unknown method: getstate"},
    {"GetState", "[]", "error: unknown method: GetState"},
    {"", "[]", "error: unknown method: "},
    {"getCards", "[42]", "[]"},
    {"getCards", "[\"nope\"]", "[]"},
    {"getCards", "[\"d1\"]",
     R"([{"id":"c1","front":"front c1","reading":"","back":"1,2","example":"","note":"","state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false},)"
     R"({"id":"c2","front":"front c2","reading":"","back":"","example":"","note":"","accent":"3,0","state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false}])"},
    // A part of the deck: positions rounded down and kept within the deck; an end before the
    // start gives nothing.
    {"getCards", R"(["d1", 1.9])",
     R"([{"id":"c2","front":"front c2","reading":"","back":"","example":"","note":"","accent":"3,0","state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false}])"},
    {"getCards", R"(["d1", -5, 1])",
     R"([{"id":"c1","front":"front c1","reading":"","back":"1,2","example":"","note":"","state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false}])"},
    {"getCards", R"(["d1", 2, 1e9])", "[]"},
    {"getCards", R"(["d1", 1, 0])", "[]"},
    {"getCards", R"(["nope", 0, 5])", "[]"},
    {"getCardProgress", R"(["c1"])", "[]"},
    {"getCardProgress", R"([["c2", 5, "zz"]])",
     R"([{"id":"c2","state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false},)"
     R"({"id":"zz","state":0,"seen":0,"last":0,"stage":0,"due":0,"returning":false}])"},
    {"updateDeck", "[7, {\"name\": \"x\"}]", "false"},
    {"updateDeck", "[\"d1\"]", "true"},
    {"deleteDeck", "[null]", "false"},
    {"resetDeck", "[[\"d1\"]]", "false"},
    {"resetDeck", "[\"d1\"]", "true"},
    {"importCards", "[\"cards\"]", kNoImport},
    {"importCards", R"([{"cards": [], "newDeckName": "N"}])", kNoImport},
    {"importCards", R"([{"cards": {"front": "a"}, "deckId": "d1"}])", kNoImport},
    {"importCards", R"([{"cards": [{"front": "FRONT C1"}, {"front": "new"}, 5], "deckId": "d1",
                         "skipExisting": 1}])",
     R"({"deckId":"d1","added":1,"skipped":1,"full":0,"unreadable":1})"},
    {"addCard", "[\"d1\"]", "null"},
    {"addCard", "[\"nope\", {\"front\": \"a\"}]", "null"},
    {"updateCard", "[\"d1\", 5, {\"front\": \"b\"}]", "null"},
    {"updateCard", "[\"d1\", \"c1\", {\"note\": \"n\"}]",
     R"({"id":"c1","front":"front c1","reading":"","back":"1,2","example":"","note":"n"})"},
    {"deleteCards", "[\"d1\", \"c1\"]", "0"},
    {"deleteCards", "[\"d1\", [\"c1\", 3, \"zz\"]]", "1"},
    {"setCardsState", "[\"d1\", [\"c1\"], \"2\"]", "0"},
    {"setCardsState", "[\"d1\", [\"c1\"], 3]", "0"},
    {"setCardsState", "[\"d1\", \"c1\", 2]", "0"},
    {"setCardsState", "[\"d1\", [\"zz\"], 2]", "0"},
    {"setCardsState", "[\"d1\", [\"c1\", \"c2\", \"c1\"], 2.0]", "2"},
    {"setCardsState", "[\"d1\", [\"c1\"], 1]", "0"},
    {"exportDeck", "[1, 2]", R"({"saved":false})"},
    {"exportDeck", "[\"d1\", \"csv\"]", R"({"saved":false})"},
    {"revealFile", "[5]", "null"},
    {"speakCard", "[5]", R"({"ok":false,"reason":"empty"})"},
    {"speakCard", "[\"zz\", true]", R"({"ok":false,"reason":"empty"})"},
    {"speakCard", "[\"c1\", 1]", "(none)"},
    {"prepareSpeech", "[{}]", "true"},
    {"snooze", "[\"abc\"]", "null"},
    {"resume", "[]", "null"},
    {"preview", "[]", R"({"ok":false,"reason":"starting"})"},
    {"suspendShortcut", "[]", "null"},
    {"openDataDir", "[1]", "\"\""},
    {"restart", "[5]", "true"},
    {"getBookChapter", "[\"b\", \"x\"]", "null"},
    {"updateBook", "[null, null]", "false"},
    {"deleteBook", "[3]", "false"},
    {"readBook", "[\"b\", {\"ch\": 1}]", R"({"ok":false,"reason":"missing"})"},
    {"readerControl", "[\"jump\"]", R"({"ok":false})"},
    {"readerControl", "[7]", R"({"ok":false})"},
    {"lookupStatus", "[\"yes\"]", "(none)"},
    {"openLookupPlayer", "[]", "(none)"},
    {"lookupExplain", "[5]", R"({"ok":false,"error":"没有选中要解释的内容。"})"},
    {"lookupSave", "[null]", R"({"ok":false})"},
    {"lookupSaved", "[5]", "[]"},
    {"importBook", "[\"x\"]", R"({"ok":false,"reason":"canceled"})"},
    {"importBookFolder", "[]", R"({"ok":false,"reason":"canceled"})"},
    {"getState", "[5, \"x\"]", nullptr},
    {"createDeck", "[5]", nullptr},
    {"speakSample", "[1]", nullptr},
    {"updateSettings", "[\"x\"]", nullptr},
    {"dismissNotices", "[[]]", "null"},
};

TEST_F(ManagerRequests, EveryMethodAnswersArgumentsOfAnyTypeWithoutFailing) {
  const auto decks = state->library.decks;
  for (const Case& c : kCases) {
    state->library.decks = decks;
    state->library.progress = zv_core::library::new_progress();
    // The sample to speak is drawn: a deck and a card.
    draws = {0, 0};
    const std::string answer = ask(c.method, c.args);
    if (c.answer) {
      EXPECT_EQ(answer, c.answer) << c.method << " " << c.args;
    } else {
      EXPECT_FALSE(answer.starts_with("error")) << c.method << " " << answer;
    }
  }
}

// Each method's row reads its arguments: a table that called one a text and a handler that read
// it as a value would throw on the cases above, so each method must be among them.
TEST(ManagerMethods, EveryMethodIsAmongTheCasesOfAnyType) {
  std::set<std::string_view> asked;
  for (const Case& c : kCases)
    asked.insert(c.method);
  for (const std::string_view method : manager::manager_method_names())
    EXPECT_TRUE(asked.count(method)) << method;
}

TEST(ManagerMethods, ArgumentsAreReadByTheirKindsOnce) {
  using manager::Arg;
  struct Row {
    manager::ArgumentKinds kinds;
    const char* given;
    const char* read;
  };
  const Row rows[] = {
      {{Arg::text, Arg::value, Arg::flag}, R"(["a", {"b": 1}, true])", R"(["a",{"b":1},true])"},
      {{Arg::text, Arg::value, Arg::flag}, R"([5, null, 1])", R"(["",null,false])"},
      {{Arg::text, Arg::value, Arg::flag}, R"([])", R"(["",null,false])"},
      {{Arg::flag}, R"(["true", "extra"])", R"([false])"},
      {{}, R"([1, 2, 3])", R"([])"},
  };
  for (const Row& row : rows) {
    const Json given = parse(row.given);
    std::vector<Json> list(given.begin(), given.end());
    const Json read(manager::read_arguments(row.kinds, std::move(list)));
    EXPECT_EQ(zv_core::json::to_compact(read), row.read) << row.given;
  }
}

TEST_F(ManagerRequests, DeckChangesAnswerTheirIdAndScheduleTheSaveAndThePush) {
  const std::string id = ask("createDeck", "[]");
  ASSERT_EQ(deck_count(), 2u);
  EXPECT_EQ(id, "\"" + state->library.decks.back().id + "\"");
  EXPECT_EQ(state->library.decks.back().name, "未命名词库");
  EXPECT_TRUE(state->library.library_store.dirty);
  EXPECT_TRUE(timers::is_armed(state->timers, timers::TimerKind::plain(timers::Kind::StatePush)));
  EXPECT_FALSE(state->library.export_pending) << "the after-change step took the flag";

  // An unknown target deck makes a new one from the name; an empty list makes none.
  const std::string imported =
      ask("importCards", R"([{"cards": [{"front": "x"}], "deckId": "zz"}])");
  EXPECT_EQ(imported, R"({"deckId":")" + state->library.decks.back().id +
                          R"(","added":1,"skipped":0,"full":0,"unreadable":0})");
  EXPECT_EQ(deck_count(), 3u);
  EXPECT_EQ(state->library.decks.back().name, "未命名词库");
  ask("importCards", R"([{"cards": [], "newDeckName": "Empty"}])");
  EXPECT_EQ(deck_count(), 3u);
}

// New words a nearly full deck cannot take are answered as refused, not as already there.
TEST_F(ManagerRequests, ImportingIntoAFullDeckAnswersTheRefusedCardsApart) {
  auto& cards = state->library.decks.front().cards;
  while (cards.size() < zv_core::library::kMaxDeckCards - 2)
    cards.emplace_back("f" + std::to_string(cards.size()), "word " + std::to_string(cards.size()),
                       "", "", "", "", std::nullopt);
  EXPECT_EQ(ask("importCards", R"([{"cards": [{"front": "a"}, {"front": "b"}, {"front": "c"},
                                   {"front": "d"}, {"front": "WORD 7"}], "deckId": "d1",
                                   "skipExisting": true}])"),
            R"({"deckId":"d1","added":2,"skipped":1,"full":2,"unreadable":0})");
  EXPECT_EQ(cards.size(), zv_core::library::kMaxDeckCards);
}

// The progress rows are the full rows' numbers, for a card with progress as for one without.
TEST_F(ManagerRequests, ProgressRowsCarryTheNumbersOfTheFullRows) {
  set_progress("c1", {2, 3, 0, 100, 1, 500});
  set_progress("c2", {1, 4, 2, 50, 2, 0});
  const Json rows = parse(ask("getCards", R"(["d1"])"));
  const Json progress = parse(ask("getCardProgress", R"([["c2", "c1"]])"));
  ASSERT_EQ(progress.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Json& full = rows[1 - i];
    Json expected = Json::object();
    for (const char* key : {"id", "state", "seen", "last", "stage", "due", "returning"})
      expected[key] = full[key];
    EXPECT_EQ(progress[i], expected) << i;
  }
  EXPECT_EQ(progress[1]["state"], 2);
  EXPECT_EQ(progress[0]["returning"], true);
}

TEST_F(ManagerRequests, ResettingADeckForgetsOnlyItsOwnProgress) {
  add_deck("d2", {"k1"});
  set_progress("c1", {2, 3, 0, 100, 1, 500});
  set_progress("k1", {1, 1, 1, 50, 0, 0});
  set_progress("c2", {1, 1, 1, 50, 0, 0});
  EXPECT_EQ(ask("resetDeck", "[\"d1\"]"), "true");
  EXPECT_EQ(progress("c1"), nullptr);
  EXPECT_EQ(progress("c2"), nullptr);
  EXPECT_NE(progress("k1"), nullptr);
  EXPECT_TRUE(state->library.progress_store.dirty);
}

TEST_F(ManagerRequests, CardStatesChangeOnlyForWholeNumbersOneOrTwoAndSaveOnlyOnAChange) {
  EXPECT_EQ(ask("setCardsState", R"(["d1", ["zz"], 2])"), "0");
  EXPECT_FALSE(state->library.progress_store.dirty) << "nothing changed, nothing saved";
  EXPECT_EQ(ask("setCardsState", R"(["d1", ["c2"], 2.0])"), "1");
  EXPECT_EQ(zv_core::library::state_of(*progress("c2")), 2);
  EXPECT_TRUE(state->library.progress_store.dirty);
  EXPECT_EQ(ask("setCardsState", R"(["d1", ["c2"], 1])"), "1");
  EXPECT_EQ(zv_core::library::state_of(*progress("c2")), 1);
}

TEST_F(ManagerRequests, GetStateHandsOutThePendingViewOnce) {
  state->pending_manager_view = "settings";
  const Json first = parse(ask("getState"));
  const Json second = parse(ask("getState"));
  EXPECT_EQ(first["view"], "settings");
  EXPECT_TRUE(second["view"].is_null());
  std::vector<std::string> keys;
  for (const auto& item : first.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys.front(), "settings");
  EXPECT_EQ(keys.back(), "view");

  const Json fresh = parse(ask("updateSettings", R"([{"speakRate": 1.2}])"));
  EXPECT_EQ(fresh["settings"]["speakRate"], 1.2);
  EXPECT_FALSE(fresh.contains("view"));
}

TEST_F(ManagerRequests, SnoozeMinutesAreReadAsThePageReadsThemAndClamped) {
  const int64_t now = clock->epoch_ms();
  for (const auto& [minutes, length] :
       {std::pair{"[\"abc\"]", 1}, {"[0]", 1}, {"[100000]", 1440}, {"[\"30\"]", 30}, {"[]", 1}}) {
    ask("snooze", minutes);
    EXPECT_EQ(state->cycle.snooze_until_ms, now + length * 60'000) << minutes;
  }
  ask("resume");
  EXPECT_EQ(state->cycle.snooze_until_ms, 0);
}

// A request sent without a slot for its answer: the work is done all the same, and nothing goes
// into any page in place of the answer, not even the error of an unknown method.
TEST_F(ManagerRequests, OneWayRequestsDoTheirWorkAndSendNothing) {
  add_deck("d2", {"k1"});
  state->pending_manager_view = "books";
  manager::handle_manager_request(*state, "deleteDeck", {Json("d1")}, std::nullopt);
  ASSERT_EQ(deck_count(), 1u);
  EXPECT_EQ(state->library.decks.front().id, "d2");
  // The page reads a pending view once, through the state it asks for, whether or not the answer
  // reaches it.
  manager::handle_manager_request(*state, "getState", {}, std::nullopt);
  EXPECT_EQ(state->pending_manager_view, std::nullopt);
  // Unknown: no work, and the library as it was.
  manager::handle_manager_request(*state, "noSuchMethod", {Json("d2")}, std::nullopt);
  EXPECT_EQ(deck_count(), 1u);
  EXPECT_EQ(desktop.emitted, std::vector<Emitted>{});
}

TEST_F(ManagerRequests, SuspendingShortcutsReadsTheFlagAsThePageDoes) {
  for (const auto& [flag, suspended] : {std::pair{"[1]", true},
                                        {"[0]", false},
                                        {"[\"x\"]", true},
                                        {"[\"\"]", false},
                                        {"[{}]", true},
                                        {"[null]", false}}) {
    ask("suspendShortcut", flag);
    EXPECT_EQ(state->shortcuts.suspended, suspended) << flag;
  }
}

TEST_F(ManagerRequests, ASampleIsSpokenFromAnEnabledDeckWithCards) {
  state->library.decks.front().enabled = false;
  EXPECT_EQ(ask("speakSample"), R"({"ok":false,"reason":"empty"})");
  add_deck("d2", {});
  EXPECT_EQ(ask("speakSample"), R"({"ok":false,"reason":"empty"})");
  add_deck("d3", {"k1", "k2"});
  draws = {0.0, 0.75};
  // No speech page answers here, so its window is not built and speech answers at once.
  desktop.build_error = "no speech page";
  // Handed to speech, whose answer comes back with the sample's front and language.
  auto [slot, answer] = ipc::make_reply_future();
  manager::handle_manager_request(*state, "speakSample", {}, std::move(slot));
  pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const Json spoken = std::get<Json>(*answer.get());
  EXPECT_EQ(spoken["front"], "front k2");
  EXPECT_EQ(spoken["lang"], "en-US");
  EXPECT_TRUE(spoken.contains("ok"));
}

}  // namespace
}  // namespace zorvane::testing
