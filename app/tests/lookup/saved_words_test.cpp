/*
 * Sends word-saving requests as parsed JSON and checks the answer, the deck each word lands in and
 * what reaches the disk. A request goes through save_word into the fixture's state, and the tests
 * then read that state directly. The deck is found by a name made from the book's title, which
 * ties saving, duplicate checks and the list of saved terms together.
 */
#include "lookup/saved_words.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lookup_fixture.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

using zorvane::testing::LookupFixture;
using zv_core::Json;
namespace lookup = zorvane::lookup;
namespace lookup_ai = zorvane::lookup_ai;

class SavedWords : public LookupFixture {
 protected:
  Json save(const std::string& json) {
    return lookup_ai::save_word(*state, zv_core::json::parse_json(json).value());
  }
  // Null when no deck has the name. The pointer leads into library.decks, so fetch it again after
  // a save that may add a deck.
  const zv_core::library::Deck* deck(const std::string& name) const {
    for (const auto& d : state->library.decks)
      if (d.name == name) return &d;
    return nullptr;
  }
};

TEST_F(SavedWords, FirstSaveMakesTheBooksDeckInItsSpeechLanguage) {
  // The spaces around the term and accent go, and the line break in the sentence becomes one
  // space. The explanation is trimmed only at its ends: its inner double space and line break
  // stay.
  const Json answer =
      save(R"({"term":"  猫  ","reading":"ねこ","meaning":"cat","sentence":"猫が\nいる。",)"
           R"("explanation":" a  small\nanimal ","accent":" 1 ","book":{"title":"吾輩は猫である"},)"
           R"("lang":"ja-JP"})");
  EXPECT_EQ(zv_core::json::to_compact(answer),
            R"({"ok":true,"added":true,"term":"猫","deck":"吾輩は猫である 生词"})");
  const auto* words = deck("吾輩は猫である 生词");
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->lang, "ja-JP");
  ASSERT_EQ(words->cards.size(), 1u);
  const auto& card = words->cards[0];
  EXPECT_EQ(card.front(), "猫");
  EXPECT_EQ(card.reading(), "ねこ");
  EXPECT_EQ(card.back(), "cat");
  EXPECT_EQ(card.example(), "猫が いる。");
  EXPECT_EQ(card.note(), "a  small\nanimal");
  EXPECT_EQ(card.accent(), "1");
  EXPECT_EQ(lookup::list_saved_terms(*state, "吾輩は猫である"), std::vector<std::string>{"猫"});
}

TEST_F(SavedWords, ALanguageThatIsNoSpeechCodeLeavesTheDeckAuto) {
  // The bare "ja" is not kept as the deck's language, while "ja-JP" in the test above is.
  save(R"({"term":"猫","book":{"title":"B"},"lang":"ja"})");
  ASSERT_NE(deck("B 生词"), nullptr);
  EXPECT_EQ(deck("B 生词")->lang, "auto");
}

TEST_F(SavedWords, TheSameWordInAnyCaseIsNotAddedTwice) {
  save(R"({"term":"Cat","book":{"title":"B"}})");
  const Json again = save(R"({"term":"cat","book":{"title":"B"}})");
  // A duplicate is still answered with its deck's name; only "added" tells it from a new word.
  EXPECT_EQ(again["added"], false);
  EXPECT_EQ(again["deck"], "B 生词");
  EXPECT_EQ(deck("B 生词")->cards.size(), 1u);
}

TEST_F(SavedWords, EmptyTermChangesNothing) {
  // Two spaces trim to an empty term, so the answer is a bare refusal and no deck is made, though
  // the title is good.
  EXPECT_EQ(zv_core::json::to_compact(save(R"({"term":"  ","book":{"title":"B"}})")),
            R"({"ok":false})");
  EXPECT_TRUE(state->library.decks.empty());
}

TEST_F(SavedWords, BlankTitleAndEmptyAccent) {
  // A title of spaces counts as none, so the word goes to a deck named without a book. An empty
  // accent is stored as no accent rather than as empty text.
  const Json answer = save(R"({"term":"w","accent":"","book":{"title":"   "}})");
  EXPECT_EQ(answer["deck"], "读书生词");
  EXPECT_FALSE(deck("读书生词")->cards[0].accent().has_value());
}

// The page tints the word as saved once answered: by then library.json holds it, and a word
// already in the deck writes nothing.
TEST_F(SavedWords, ASavedWordIsOnDiskWhenTheAnswerComes) {
  const auto on_disk = [&] { return zv_test::read_file(state->library.library_store.path); };
  save(R"({"term":"harbour","book":{"title":"B"}})");
  EXPECT_NE(on_disk().find("\"harbour\""), std::string::npos) << on_disk();
  EXPECT_FALSE(state->library.library_store.dirty);
  // With the file gone, any write by the next save would bring it back, so its absence proves that
  // the duplicate wrote nothing.
  std::filesystem::remove(state->library.library_store.path);
  EXPECT_EQ(save(R"({"term":"Harbour","book":{"title":"B"}})")["added"], false);
  EXPECT_FALSE(std::filesystem::exists(state->library.library_store.path));
}

TEST_F(SavedWords, ARenamedWordDeckIsNotFoundAgain) {
  save(R"({"term":"a","book":{"title":"B"}})");
  // After the rename no deck is called "B 生词", so the second save makes one, and the listing for
  // the book holds "b" but not "a".
  state->library.decks[0].name = "Mine";
  save(R"({"term":"b","book":{"title":"B"}})");
  EXPECT_EQ(state->library.decks.size(), 2u);
  EXPECT_EQ(lookup::list_saved_terms(*state, "B"), std::vector<std::string>{"b"});
  EXPECT_TRUE(lookup::list_saved_terms(*state, "Other").empty());
}

}  // namespace
