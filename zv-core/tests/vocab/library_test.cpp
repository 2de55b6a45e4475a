/*
 * Tests the deck library from file to memory and back: tolerant loading of library.json, exact
 * output on saving, deck creation, card adding, language guessing and the bundled sample decks.
 * The fixture points one Library at a private temporary folder and gives it a fixed clock. Loading
 * tests pass JSON text through load() and inspect library_.decks, while most others fill decks
 * directly or through the library functions. Saving tests mark the store dirty, call save_library
 * and compare the bytes on disk. Ids made by the library are random, so tests check their shape or
 * copy them before comparing.
 */
#include "zv_core/vocab/library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include "test_files.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zv_core {
namespace {

using zv_test::read_file;
using zv_test::write_file;

namespace fs = std::filesystem;
using library::Card;
using library::Deck;
using library::Library;

// The fixture's clock returns this value, so a defaulted createdAt can be compared exactly instead
// of within a time window.
constexpr int64_t kLibraryNow = 1749988800000;

// Dereferences the parse result without a check, so the text must be valid JSON. Broken input is
// tested through load() instead.
Json parse(std::string_view text) {
  return *json::parse_json(text);
}

// The length test also rejects an empty id. Ids written in the test data, such as "two" or "keep",
// are too short to pass, so a match means that the library made a new one.
bool is_id(std::string_view id) {
  return id.size() == 11 && id.find_first_not_of(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                "0123456789-_") == std::string::npos;
}

class LibraryFiles : public ::testing::Test {
 protected:
  // The process id and the test name together form the folder name, so tests running at the same
  // time in separate processes do not share files.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zv-library-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of the same name, and a stale
    // library.json in it would break the tests that expect no file.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    library::init_library(library_, folder_);
    // The clock has to be in place before the first load or create_deck, because both take a
    // missing createdAt from it.
    library_.clock = [] { return kLibraryNow; };
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path library_path() const { return folder_ / "library.json"; }

  // Loads a library.json holding the given text.
  const std::vector<Deck>& load(std::string_view text) {
    write_file(library_path(), text);
    library::load_library(library_);
    // This is the live vector, not a copy: a second load changes what an earlier reference shows.
    return library_.decks;
  }

  // Ids follow the deck count after the insertion, so the first deck is "deck1", the name that
  // tests pass to add_cards. The store is not marked dirty here, which lets a test check whether a
  // later call marks it. The returned reference is good only until library_.decks grows or is
  // replaced.
  Deck& deck_with_fronts(const std::vector<std::string>& fronts) {
    Deck& deck = library_.decks.emplace_back();
    deck.id = "deck" + std::to_string(library_.decks.size());
    for (const auto& front : fronts)
      deck.cards.push_back({library::new_id(), front, "", "", "", "", std::nullopt});
    return deck;
  }

  fs::path folder_;
  Library library_;
};

TEST_F(LibraryFiles, SkipsEntriesThatAreNotDecksAndFillsDefaults) {
  // Of the seven entries, null, 5, "deck" and true are skipped. The empty array is kept as a deck
  // with default values, just like the empty object.
  const auto& decks = load(R"({"decks": [null, 5, "deck", {}, true, {"name": "  "}, []]})");
  ASSERT_EQ(decks.size(), 3u);
  // Colours follow the position among the kept decks: the last entry is seventh in the file but
  // third kept, so it gets the third colour.
  const char* colors[] = {"#34d399", "#60a5fa", "#fbbf24"};
  for (size_t i = 0; i < decks.size(); ++i) {
    EXPECT_EQ(decks[i].name, "未命名词库");
    EXPECT_EQ(decks[i].color, colors[i]) << "skipped entries take no colour";
    EXPECT_TRUE(is_id(decks[i].id)) << decks[i].id;
    EXPECT_EQ(decks[i].created_at, static_cast<double>(kLibraryNow));
    EXPECT_TRUE(decks[i].enabled);
    EXPECT_EQ(decks[i].lang, "auto");
    EXPECT_TRUE(decks[i].cards.empty());
  }
  EXPECT_NE(decks[0].id, decks[1].id);
  EXPECT_FALSE(library_.first_run);
  EXPECT_FALSE(library_.library_unreadable);
}

TEST_F(LibraryFiles, RootsWithoutDeckListGiveAnEmptyLibrary) {
  for (const char* text :
       {"[]", "null", "\"decks\"", R"({"decks": {}})", R"({"decks": null})", R"({"version": 1})"}) {
    // Puts a deck in place first, so an empty result proves that loading replaced the old list and
    // did not merely leave it alone.
    library_.decks.push_back({});
    EXPECT_TRUE(load(text).empty()) << text;
    EXPECT_FALSE(library_.first_run) << text;
  }
}

TEST_F(LibraryFiles, DeckFieldsOfTheWrongTypeTakeTheirDefaults) {
  // member is raw JSON spliced into a single deck object, field is the key read back from
  // deck_json, and expected is that value as text.
  struct Case {
    const char* member;
    const char* field;
    std::string expected;
  };
  const Case cases[] = {
      {R"("enabled": false)", "enabled", "false"},
      {R"("enabled": 0)", "enabled", "true"},
      {R"("enabled": null)", "enabled", "true"},
      {R"("enabled": "false")", "enabled", "true"},
      {R"("lang": "ja-JP")", "lang", "ja-JP"},
      {R"("lang": "en-us")", "lang", "auto"},
      {R"("lang": 5)", "lang", "auto"},
      {R"("color": "#ABCDEF")", "color", "#ABCDEF"},
      {R"("color": "#abcdeF")", "color", "#abcdeF"},
      {R"("color": " #ABCDEF")", "color", "#34d399"},
      {R"("color": "#ABC")", "color", "#34d399"},
      {R"("color": "#ABCDEG")", "color", "#34d399"},
      {R"("createdAt": 1.5)", "createdAt", "1.5"},
      {R"("createdAt": -20)", "createdAt", "-20"},
      {R"("createdAt": "17")", "createdAt", std::to_string(kLibraryNow)},
      {R"("createdAt": [17])", "createdAt", std::to_string(kLibraryNow)},
      {R"("name": " Words  ")", "name", "Words"},
      {R"("name": 7)", "name", "未命名词库"},
      {R"("id": "  x  ")", "id", "x"},
      {R"("cards": {"front": "a"})", "cards", "0"},
  };
  // Each case loads a fresh one-deck file, so a rejected colour falls back to the first palette
  // entry. Only a real false disables a deck. Languages match by exact case, and colours are not
  // trimmed, though names and ids are.
  for (const Case& c : cases) {
    const auto& decks = load(std::string(R"({"decks": [{)") + c.member + "}]}");
    ASSERT_EQ(decks.size(), 1u) << c.member;
    const Json written = library::deck_json(decks[0]);
    const Json& value = written[c.field];
    // Strings are shown without quotes, arrays by their length and the rest as JSON text. The
    // expected "-20" has no decimal part although created_at is compared as a double elsewhere, so
    // deck_json must write whole times without one.
    const std::string shown = value.is_string()  ? value.get<std::string>()
                              : value.is_array() ? std::to_string(value.size())
                                                 : value.dump();
    EXPECT_EQ(shown, c.expected) << c.member;
  }
}

TEST_F(LibraryFiles, CardsAreTrimmedCappedAndDroppedWithoutFront) {
  const std::string long_front(250, 'w');
  // Five of the eight entries survive: the blank front, the bare string and null are dropped. The
  // accents cover a number, a list with an ideographic comma, a decimal and an empty string.
  const auto& decks = load(R"({"decks": [{"cards": [
      {"id": "k", "front": "   "},
      "front",
      null,
      {"id": "", "front": " a ", "reading": 5, "back": ["b"], "example": null, "note": " n "},
      {"id": "keep", "front": ")" +
                           long_front + R"(", "accent": 3},
      {"front": "c", "accent": "3、0"},
      {"front": "d", "accent": "3.5"},
      {"front": "e", "accent": ""}
  ]}]})");
  ASSERT_EQ(decks.size(), 1u);
  const auto& cards = decks[0].cards;
  ASSERT_EQ(cards.size(), 5u);
  EXPECT_TRUE(is_id(cards[0].id()));
  // Fields of the wrong type (5, an array, null) become empty strings rather than costing the
  // card, and an absent accent leaves its key out altogether.
  EXPECT_EQ(library::card_json(cards[0]).dump(),
            R"({"id":")" + std::string(cards[0].id()) +
                R"(","front":"a","reading":"","back":"","example":"","note":"n"})");
  EXPECT_EQ(cards[1].id(), "keep");
  // The 250-character front is cut to 200, and the card is kept.
  EXPECT_EQ(cards[1].front(), std::string(200, 'w'));
  EXPECT_EQ(cards[1].accent(), "3");
  // The ideographic comma is normalised to a plain one, while "3.5" in the next card is refused as
  // a whole and leaves no accent.
  EXPECT_EQ(cards[2].accent(), "3,0");
  EXPECT_EQ(cards[3].accent(), std::nullopt);
  EXPECT_FALSE(library::card_json(cards[4]).contains("accent"));
}

// Read straight from the bytes, a deck and its cards still read as their parsed tree does: the
// last value of a repeated key counts, whatever the earlier one was.
TEST_F(LibraryFiles, RepeatedKeysTakeTheirLastValueAsInATree) {
  // Each repeated key ends in a value that differs from the first: the blank id discards "kept",
  // and the array discards back "b". The note ends in a lone high surrogate, which cannot be
  // encoded as UTF-8.
  const std::string card = R"({"front":"x","id":"kept","front":" z ","accent":"1","accent":5,
      "back":"b","back":[1],"id":" ","note":{"deep":[[["n"]]]},"note":"\u00e9\ud83d"})";
  // Here the later value is often invalid, as with "enabled":"no" after false. The result must be
  // the default, not the earlier valid value, and "cards":null must likewise empty a list that was
  // already read.
  const auto& decks = load(R"({"decks":[{"id":"old"}],"decks":[{"name":"A","name":"B",
      "cards":[{"front":"gone"}],"cards":[)" +
                           card + R"(],"enabled":false,"enabled":"no",
      "createdAt":5,"createdAt":"x","color":"#000000","color":"bad","lang":"ja-JP","lang":1},
      {"id":"two","cards":[{"front":"q"}],"cards":null}]})");
  ASSERT_EQ(decks.size(), 2u);
  const Deck& deck = decks[0];
  EXPECT_TRUE(is_id(deck.id)) << "the first deck list is replaced, its ids with it";
  EXPECT_EQ(deck.name, "B");
  EXPECT_TRUE(deck.enabled);
  EXPECT_EQ(deck.created_at, static_cast<double>(kLibraryNow));
  EXPECT_EQ(deck.color, "#34d399");
  EXPECT_EQ(deck.lang, "auto");
  ASSERT_EQ(deck.cards.size(), 1u);
  const auto from_tree = library::read_card(parse(card));
  ASSERT_TRUE(from_tree);
  EXPECT_TRUE(is_id(deck.cards[0].id()));
  Card loaded = deck.cards[0];
  // Both paths make their own random id for the blank one, so the ids are levelled before the
  // cards are compared as a whole.
  loaded.set(library::CardField::id, from_tree->id());
  EXPECT_EQ(library::card_json(loaded), library::card_json(*from_tree));
  EXPECT_EQ(loaded.front(), "z");
  // The expected bytes are é followed by U+FFFD, the replacement for the unpaired surrogate.
  EXPECT_EQ(loaded.note(), "\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(loaded.accent(), "5");
  EXPECT_EQ(decks[1].id, "two");
  EXPECT_TRUE(decks[1].cards.empty());
  EXPECT_TRUE(library_.library_store.dirty) << "ids made at load are written back";
}

// SetUp makes the folder but no library.json. Absence is reported through first_run alone, which
// keeps it distinct from a file that exists but cannot be parsed.
TEST_F(LibraryFiles, MissingFileIsTheFirstRun) {
  library::load_library(library_);
  EXPECT_TRUE(library_.first_run);
  EXPECT_FALSE(library_.library_unreadable);
  EXPECT_TRUE(library_.decks.empty());
}

TEST_F(LibraryFiles, CorruptFileIsNoFirstRunAndIsSetAside) {
  // The list and the root object are never closed, so the parse fails as a whole and the complete
  // deck "A" is not salvaged.
  load(R"({"decks": [{"name": "A"})");
  EXPECT_FALSE(library_.first_run);
  EXPECT_TRUE(library_.library_unreadable);
  EXPECT_TRUE(library_.decks.empty());
  EXPECT_FALSE(fs::exists(library_path()));
  EXPECT_FALSE(library_.library_store.dirty) << "nothing is written until the library changes";
}

TEST_F(LibraryFiles, WriteAndLoadGivesTheSameBytes) {
  Deck& deck = library_.decks.emplace_back();
  // Quotes, a backslash, a tab, a line break, characters beyond the basic plane and a fractional
  // time are the values most likely to change in a round trip.
  deck = {"d1", "日本語 \"quoted\" \\ tab\there", "#ABCDEF", false, "ja-JP", 1.5, {}};
  deck.cards.push_back({"c1", "橋", "はし", "bridge", "", "𠮷 emoji 😀", "2"});
  deck.cards.push_back({"22", "line\nbreak", "", "", "ex", "", std::nullopt});
  // The first deck's cards go in before this push, which may reallocate decks and leave the
  // reference above dangling.
  library_.decks.push_back({"d2", "Empty", "#34d399", true, "auto", 1749988800000, {}});
  // The decks were pushed directly, without create_deck or add_cards, which mark the store
  // themselves, so the test marks it by hand.
  store::mark_dirty(library_.library_store, store::Millis(400), store::Clock::now());
  library::save_library(library_.library_store, library_.decks, library::kLibraryVersion);
  const std::string first = read_file(library_path());

  // A second Library on the same folder shares no memory with the first, so equal bytes can only
  // come from what was on disk.
  Library reloaded;
  library::init_library(reloaded, folder_);
  library::load_library(reloaded);
  ASSERT_EQ(reloaded.decks.size(), 2u);
  EXPECT_EQ(reloaded.decks[0].cards.size(), 2u);
  store::mark_dirty(reloaded.library_store, store::Millis(400), store::Clock::now());
  library::save_library(reloaded.library_store, reloaded.decks, library::kLibraryVersion);
  EXPECT_EQ(read_file(library_path()), first);
}

TEST_F(LibraryFiles, WrittenPrettyInTheFixedKeyOrder) {
  library_.decks.push_back({"d", "N", "#34d399", true, "auto", 1.25, {}});
  library_.decks[0].cards.push_back({"c", "f", "r", "b", "e", "n", "0"});
  store::mark_dirty(library_.library_store, store::Millis(400), store::Clock::now());
  library::save_library(library_.library_store, library_.decks, library::kLibraryVersion);
  // Compares the whole file: two-space indentation, the version before the decks, and no line
  // break at the end. Accent "0" is written like any other, not taken for a missing one.
  EXPECT_EQ(read_file(library_path()), R"({
  "version": 1,
  "decks": [
    {
      "id": "d",
      "name": "N",
      "color": "#34d399",
      "enabled": true,
      "lang": "auto",
      "createdAt": 1.25,
      "cards": [
        {
          "id": "c",
          "front": "f",
          "reading": "r",
          "back": "b",
          "example": "e",
          "note": "n",
          "accent": "0"
        }
      ]
    }
  ]
})");
}

// A repeated id would make the set smaller than 1000. Eleven characters from an alphabet of 64
// allow 2^66 ids, so a repeat in so small a sample would point to the generator, not to chance.
TEST(LibraryIds, ElevenUrlSafeCharactersThatDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = library::new_id();
    EXPECT_TRUE(is_id(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(LibraryValues, ColoursAndSpeechLanguages) {
  EXPECT_TRUE(library::is_deck_color("#0aF9c1"));
  // Each value breaks one part of the rule. "0aF9c12" has the right length of seven but no "#",
  // and "#0aF9cg" has the right length and "#" but a letter that is not hexadecimal.
  for (const char* bad : {"#0aF9c", "0aF9c12", "#0aF9c12", "#0aF9cg", "", "#"})
    EXPECT_FALSE(library::is_deck_color(bad)) << bad;
  EXPECT_TRUE(library::is_speech_lang("zh-HK"));
  EXPECT_TRUE(library::is_speech_lang("auto"));
  EXPECT_FALSE(library::is_speech_lang("zh-hk"));
  EXPECT_FALSE(library::is_speech_lang("en"));
  // Without a reason the key is left out, not written as null.
  EXPECT_EQ(library::ok_result_json(true, std::nullopt).dump(), R"({"ok":true})");
  EXPECT_EQ(library::ok_result_json(false, "busy").dump(), R"({"ok":false,"reason":"busy"})");
}

std::string guess(const std::vector<std::pair<std::string, std::string>>& cards) {
  std::vector<library::FrontReading> pairs;
  for (const auto& [front, reading] : cards)
    pairs.push_back({front, reading});
  return library::guess_speech_lang(pairs);
}

std::vector<std::pair<std::string, std::string>> repeat(size_t n, std::string front,
                                                        std::string reading = "") {
  return std::vector<std::pair<std::string, std::string>>(n, {front, reading});
}

// The left operand is taken by value and extended, so the caller's vector stays unchanged. Both
// operands are standard types, so the operator is found only because its callers are in this
// namespace.
std::vector<std::pair<std::string, std::string>> operator+(
    std::vector<std::pair<std::string, std::string>> a,
    const std::vector<std::pair<std::string, std::string>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SpeechLanguageGuess, ByTheScriptsOfFrontAndReading) {
  EXPECT_EQ(guess({}), "en-US");
  // The front 橋 has no kana, so the kana come from the reading alone. Together with the next case
  // this places the threshold for Japanese above 10% and at or below 20% of the cards.
  EXPECT_EQ(guess(repeat(20, "橋", "はし") + repeat(80, "word")), "ja-JP") << "20% kana";
  EXPECT_EQ(guess(repeat(10, "橋", "はし") + repeat(90, "word")), "en-US") << "10% kana";
  EXPECT_EQ(guess(repeat(5, "한국") + repeat(5, "漢字")), "ko-KR") << "a tie goes to the first";
  // Han characters with no kana or Hangul beside them count as Chinese, and digits alone, two
  // lines below, fall back to English.
  EXPECT_EQ(guess(repeat(3, "漢字")), "zh-CN");
  EXPECT_EQ(guess(repeat(3, "слово") + repeat(2, "word")), "ru-RU");
  EXPECT_EQ(guess(repeat(3, "1234")), "en-US");
  EXPECT_EQ(guess(repeat(1, "ｱ")), "ja-JP") << "half-width katakana";
}

TEST(SpeechLanguageGuess, SamplesEveryStepOfLargeDecks) {
  // 600 cards: step 2 visits the even positions only, which are Latin.
  std::vector<std::pair<std::string, std::string>> cards;
  // Half of the cards are kana, well over the share that gives Japanese, so the answer en-US shows
  // that the odd positions were not read.
  for (int i = 0; i < 600; ++i)
    cards.push_back(i % 2 == 0 ? std::pair{"word", ""} : std::pair{"かな", ""});
  EXPECT_EQ(guess(cards), "en-US");
  // Moves every card down one position, which puts the kana on the even ones: the same cards now
  // give the opposite answer.
  std::rotate(cards.begin(), cards.begin() + 1, cards.end());
  EXPECT_EQ(guess(cards), "ja-JP");
}

TEST_F(LibraryFiles, AutoDeckLanguageIsCachedUntilTheCardCountChanges) {
  Deck& deck = deck_with_fronts({"かな"});
  EXPECT_EQ(library::deck_speech_lang(library_, deck), "ja-JP");
  // Editing a front leaves the count at one, so the cached guess stays although the deck no longer
  // holds any kana. Adding a card below forces a new guess over both Latin fronts.
  deck.cards[0].set(library::CardField::front, "word");
  EXPECT_EQ(library::deck_speech_lang(library_, deck), "ja-JP") << "same count, cached answer";
  deck.cards.push_back({"x", "more", "", "", "", "", std::nullopt});
  EXPECT_EQ(library::deck_speech_lang(library_, deck), "en-US");
  // A language set on the deck takes precedence over the guess, cached or not.
  deck.lang = "ko-KR";
  EXPECT_EQ(library::deck_speech_lang(library_, deck), "ko-KR");
}

TEST_F(LibraryFiles, NewDecksTakeTheFirstUnusedPaletteColour) {
  for (int i = 0; i < 3; ++i)
    library::create_deck(library_, Json::object());
  EXPECT_EQ(library_.decks[2].color, "#fbbf24");
  // Removing the first deck frees its colour while the second and third stay in use, so the next
  // deck takes the freed one and not the fourth.
  library_.decks.erase(library_.decks.begin());
  EXPECT_EQ(library::create_deck(library_, Json::object()).color, "#34d399");
  for (int i = 0; i < 5; ++i)
    library::create_deck(library_, Json::object());
  ASSERT_EQ(library_.decks.size(), 8u);
  EXPECT_EQ(library::create_deck(library_, Json::object()).color, "#34d399") << "8 mod 8";
  // A valid colour is used as given even if it is outside the palette. This tenth deck still
  // counts, which is why the next one, with its refused "red", takes entry 10 mod 8 = 2.
  EXPECT_EQ(library::create_deck(library_, parse(R"({"color": "#123ABC"})")).color, "#123ABC");
  EXPECT_EQ(library::create_deck(library_, parse(R"({"color": "red"})")).color, "#fbbf24")
      << "palette entry 10 mod 8 once all eight are used";

  // The request's enabled and lang are ignored, and new decks start enabled with "auto". The
  // result is copied, so later growth of the deck list cannot invalidate it.
  const Deck made = library::create_deck(
      library_, parse(R"({"name": "  Verbs ", "enabled": false, "lang": "ja-JP", "cards": [1]})"));
  EXPECT_EQ(made.name, "Verbs");
  EXPECT_TRUE(made.enabled);
  EXPECT_EQ(made.lang, "auto");
  EXPECT_EQ(made.created_at, static_cast<double>(kLibraryNow));
  EXPECT_TRUE(is_id(made.id));
  EXPECT_EQ(library_.decks.back().id, made.id);
  EXPECT_EQ(library::create_deck(library_, Json(5)).name, "未命名词库");
  EXPECT_TRUE(library_.library_store.dirty);
  EXPECT_TRUE(library_.export_pending);
}

TEST_F(LibraryFiles, AddingSkipsExistingFrontsCaseInsensitively) {
  // Two of the five entries have no usable front: the object with only a back and the bare string.
  // The Greek word ends in a capital sigma that has to match the final form ς in the deck, not σ.
  const Json cards = parse(R"([{"front": "Apple", "id": "mine"}, {"front": "apple"},
                               {"back": "no front"}, "text", {"front": "ΣΊΣΥΦΟΣ"}])");
  deck_with_fronts({"APPLE", "σίσυφος"});
  const auto skipped = library::add_cards(library_, "deck1", cards, true);
  EXPECT_EQ(skipped.added, 0u);
  EXPECT_EQ(skipped.skipped, 3u);
  EXPECT_EQ(skipped.unreadable, 2u);
  EXPECT_FALSE(library_.library_store.dirty) << "nothing added, nothing marked";

  // With skipping turned off, even "Apple" and "apple" from the same call are both added, which
  // takes the deck from two cards to five.
  const auto added = library::add_cards(library_, "deck1", cards, false);
  EXPECT_EQ(added.added, 3u);
  EXPECT_EQ(added.skipped, 0u);
  EXPECT_EQ(added.unreadable, 2u);
  ASSERT_EQ(library_.decks[0].cards.size(), 5u);
  const Card& first_added = library_.decks[0].cards[2];
  EXPECT_EQ(first_added.front(), "Apple");
  // An id supplied with an incoming card is replaced by a new one.
  EXPECT_NE(first_added.id(), "mine");
  EXPECT_TRUE(is_id(first_added.id()));
  EXPECT_TRUE(library_.library_store.dirty);
  EXPECT_TRUE(library_.export_pending);
}

// Thousands of fronts from a small pool, in every case, beside a deck that holds some already:
// each lowered front is added once, in the order it first comes.
TEST_F(LibraryFiles, AddingManySkipsEveryFrontSeenInAnyCase) {
  deck_with_fronts({"W7", "äpfel3", "σίσυφος1"});
  const std::string stems[] = {"w", "W", "äpfel", "ÄPFEL", "σίσυφος", "ΣΊΣΥΦΟΣ"};
  // The expected list is built from the same draws that go into the input, so the test does not
  // depend on any particular sequence; the fixed seed makes a failure repeatable.
  std::mt19937 random(54);
  Json cards = Json::array();
  std::set<std::string> seen = {"w7", "äpfel3", "σίσυφος1"};
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    // Six stems and 400 numbers give 2400 spellings, so 5000 draws are bound to repeat many of
    // them.
    const std::string front = stems[random() % std::size(stems)] + std::to_string(random() % 400);
    cards.push_back(Json{{"front", front}});
    // The expectation uses the library's own front_key, so this checks the bookkeeping and the
    // order, while the lowering itself is tested with literal words above. The first spelling met
    // is the one kept.
    if (seen.insert(library::front_key(front)).second) expected.push_back(front);
  }
  const auto added = library::add_cards(library_, "deck1", cards, true);
  EXPECT_EQ(added.added, expected.size());
  EXPECT_EQ(added.skipped, 5000 - expected.size());
  std::vector<std::string> fronts;
  // Starts after the three cards that the deck held before the call.
  for (size_t i = 3; i < library_.decks[0].cards.size(); ++i)
    fronts.emplace_back(library_.decks[0].cards[i].front());
  EXPECT_EQ(fronts, expected);
}

TEST_F(LibraryFiles, CardPositionsByIdAndByFront) {
  Deck& deck = deck_with_fronts({"Apple", "pear", "APPLE"});
  // Gives the third card the first one's id, leaving two distinct ids among three cards. The two
  // maps resolve duplicates in opposite ways: position 0 wins by id, position 2 by front, whose
  // keys are lowered.
  deck.cards[2].set(library::CardField::id, deck.cards[0].id());
  const auto by_id = library::card_positions_by_id(deck);
  EXPECT_EQ(by_id.at(deck.cards[0].id()), 0u) << "the first card with an id wins";
  EXPECT_EQ(by_id.size(), 2u);
  const auto by_front = library::card_positions_by_front(deck);
  EXPECT_EQ(by_front.at("apple"), 2u) << "the last card with a front wins";
  EXPECT_EQ(by_front.at("pear"), 1u);
}

TEST_F(LibraryFiles, AddingToUnknownDeckOrNonArrayDoesNothing) {
  deck_with_fronts({});
  EXPECT_EQ(library::add_cards(library_, "nope", parse(R"([{"front": "a"}])"), false).added, 0u);
  // A single card object is not treated as a list of one.
  const auto result = library::add_cards(library_, "deck1", parse(R"({"front": "a"})"), false);
  EXPECT_EQ(result.added + result.skipped, 0u);
}

TEST_F(LibraryFiles, AddingStopsAtTheDeckLimit) {
  Deck& deck = deck_with_fronts({});
  // Leaves exactly five free places. The reference to the deck stays valid through add_cards,
  // which grows the deck's cards and not the list of decks.
  deck.cards.resize(library::kMaxDeckCards - 5, Card{"x", "x", "", "", "", "", std::nullopt});
  Json cards = Json::array();
  for (int i = 0; i < 10; ++i)
    cards.push_back(Json{{"front", "new " + std::to_string(i)}});
  const auto result = library::add_cards(library_, deck.id, cards, true);
  EXPECT_EQ(result.added, 5u);
  EXPECT_EQ(result.full, 5u) << "refused by the full deck";
  EXPECT_EQ(result.skipped, 0u) << "none of them was already there";
  EXPECT_EQ(deck.cards.size(), library::kMaxDeckCards);
}

TEST_F(LibraryFiles, FirstRunAddsTheTwoSampleDecks) {
  library::load_library(library_);
  ASSERT_TRUE(library_.first_run);
  // Loading only reports the first run; the samples come from this separate call. The counts and
  // end cards below pin the bundled content, so a change to the samples has to be matched here.
  library::add_sample_decks(library_);
  ASSERT_EQ(library_.decks.size(), 2u);
  const Deck& words = library_.decks[0];
  const Deck& knowledge = library_.decks[1];
  EXPECT_EQ(words.name, "示例 · 考研英语核心词");
  EXPECT_EQ(words.color, "#34d399");
  EXPECT_EQ(words.cards.size(), 64u);
  EXPECT_EQ(words.cards.front().front(), "abandon");
  EXPECT_EQ(words.cards.back().front(), "whereas");
  EXPECT_EQ(knowledge.name, "示例 · 知识点卡片");
  EXPECT_EQ(knowledge.color, "#60a5fa");
  EXPECT_EQ(knowledge.cards.size(), 24u);
  EXPECT_EQ(knowledge.cards.front().front(), "艾宾浩斯遗忘曲线");
  EXPECT_EQ(knowledge.cards.back().front(), "文艺复兴");
  const auto pareto = std::find_if(knowledge.cards.begin(), knowledge.cards.end(),
                                   [](const Card& card) { return card.front() == "帕累托法则"; });
  ASSERT_NE(pareto, knowledge.cards.end());
  EXPECT_EQ(pareto->back(), "约 80% 的结果来自 20% 的原因");
  EXPECT_EQ(pareto->note(), "也叫二八定律");
  for (const Deck& deck : library_.decks) {
    EXPECT_TRUE(deck.enabled);
    EXPECT_EQ(deck.lang, "auto");
    std::set<std::string> ids;
    for (const Card& card : deck.cards)
      ids.emplace(card.id());
    EXPECT_EQ(ids.size(), deck.cards.size());
  }
  EXPECT_EQ(library::deck_speech_lang(library_, words), "en-US");
  EXPECT_EQ(library::deck_speech_lang(library_, knowledge), "zh-CN");
  ASSERT_TRUE(library_.library_store.deadline);
  // The remaining time only shrinks after the store is marked, so a slow run cannot push it over
  // the 400 ms limit.
  EXPECT_LE(*library_.library_store.deadline - store::Clock::now(), store::Millis(400));
}

TEST_F(LibraryFiles, SampleFilesThatAreNotDecksAddNothing) {
  // Content decides, not the extension: one .txt file is refused and the other accepted. A valid
  // deck without cards adds nothing, while the last file is read despite its byte order mark and
  // stray line breaks. Its bare strings become fronts, although add_cards counts such strings as
  // unreadable.
  const library::EmbeddedFile files[] = {
      {"broken.json", "{\"cards\": ["},
      {"notes.txt", "front,back"},
      {"empty.json", R"({"name": "Nothing", "cards": []})"},
      {"bom.txt", "\xEF\xBB\xBF\r\n [\"one\", \"two\"]\r"},
  };
  library::add_decks_from_files(library_, files);
  ASSERT_EQ(library_.decks.size(), 1u);
  EXPECT_EQ(library_.decks[0].cards.size(), 2u);
  EXPECT_EQ(library_.decks[0].cards[1].front(), "two");
}

}  // namespace
}  // namespace zv_core
