#pragma once
// vocab/: decks, cards, progress, settings, the scheduler and the inbox.
//
// The vocabulary: decks of cards with their normalised fields, library.json, the first run's
// sample decks, and the guess of a deck's speech language from its cards.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/result.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/card.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zv_core::library {

// In UTF-16 code units, like the card caps.
inline constexpr size_t kDeckIdCap = 40;
inline constexpr size_t kDeckNameCap = 80;
// Adding stops here; loading a file does not cap.
inline constexpr size_t kMaxDeckCards = 200'000;
inline constexpr int kLibraryVersion = 1;
inline constexpr std::string_view kUnnamedDeck = "未命名词库";
inline constexpr std::string_view kAutoLang = "auto";

inline constexpr std::string_view DECK_COLORS[] = {"#34d399", "#60a5fa", "#fbbf24", "#f472b6",
                                                   "#a78bfa", "#fb923c", "#22d3ee", "#f87171"};
inline constexpr std::string_view SPEECH_LANGS[] = {"auto",  "en-US", "en-GB", "ja-JP", "zh-CN",
                                                    "zh-TW", "zh-HK", "ko-KR", "fr-FR", "de-DE",
                                                    "es-ES", "it-IT", "pt-BR", "ru-RU"};

struct Deck {
  std::string id;
  std::string name;
  std::string color;
  bool enabled = true;
  std::string lang{kAutoLang};
  double created_at = 0;
  std::vector<Card> cards;
};

// The guessed speech language of an "auto" deck, valid while its number of cards is unchanged.
struct SpeechLangCache {
  struct Entry {
    size_t card_count = 0;
    std::string lang;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

struct Library {
  store::FileStore library_store;
  store::FileStore progress_store;
  std::vector<Deck> decks;
  Progress progress;
  std::function<int64_t()> clock;
  mutable SpeechLangCache speech_lang_cache;
  bool first_run = false;
  // library.json existed but could not be read or parsed: progress records of cards it held
  // cannot be matched, so the progress load keeps the old file aside before dropping them.
  bool library_unreadable = false;
  bool export_pending = false;
};

// library.json is saved 400 ms after the first unsaved change, and the iCloud Drive copy follows.
void mark_library_changed(Library& library);

// The stores of library.json (pretty) and progress.json (compact) in the data folder, the wall
// clock, no decks.
void init_library(Library& library, const std::filesystem::path& data_folder);

// Core set-up: sets first_run from whether library.json exists, then replaces the deck list.
void load_library(Library& library);
// The next deck of the "decks" array the reader is in (objects and arrays count, other elements
// are passed over); `color_index` counts the decks taken before it. Nothing once the reader has
// consumed the end of the array. `ids_made`, when given, is set when the deck or one of its cards
// was given a new id.
std::optional<Deck> read_deck(json::JsonReader& entries, size_t color_index, double now,
                              bool* ids_made = nullptr);
std::optional<CardDraft> read_card_fields(const Json& value);
std::optional<Card> read_card(const Json& value);
// Written straight from the decks, with no JSON tree of the whole library.
Result<void> save_library(store::FileStore& store, const std::vector<Deck>& decks, int version);
// The same save for a caller that waits for it: written to disk as it is made, never held whole
// as text, so saving a large library costs no more than a piece of it.
Result<void> save_library_now(store::FileStore& store, const std::vector<Deck>& decks, int version);
Json deck_json(const Deck& deck);
Json card_json(const Card& card);
// A card's texts in the order they are written, under their keys; the accent follows, when set.
inline constexpr std::pair<std::string_view, CardField> kCardTextMembers[] = {
    {"id", CardField::id},     {"front", CardField::front},     {"reading", CardField::reading},
    {"back", CardField::back}, {"example", CardField::example}, {"note", CardField::note}};
// The members of `card_json` into an object the caller has opened, so a larger object built
// straight into text can carry a card's fields in the same order.
void write_card_members(json::Writer& writer, const Card& card);
// A card's fields without its id.
Json card_fields_json(const Card& card);
Json ok_result_json(bool ok, std::optional<std::string_view> reason);

// 8 random bytes, URL-safe base64 without padding: 11 characters.
std::string new_id();
bool is_deck_color(std::string_view text);
bool is_speech_lang(std::string_view text);
bool is_kana(char32_t c);

struct FrontReading {
  std::string_view front;
  std::string_view reading;
};
// Never "auto"; samples about 300 pairs however many there are.
std::string guess_speech_lang(std::span<const FrontReading> pairs);
std::string deck_speech_lang(const Library& library, const Deck& deck);

// Positions of a deck's cards: by id (the first card wins) and by lower-cased front (the last
// card wins). Built once by an operation that looks up many cards, so it stays linear.
std::unordered_map<std::string_view, size_t> card_positions_by_id(const Deck& deck);
std::unordered_map<std::string, size_t> card_positions_by_front(const Deck& deck);
// Full Unicode lower-casing, the measure of duplicate fronts.
std::string front_key(std::string_view front);

Deck* find_deck(std::vector<Deck>& decks, std::string_view id);
const Deck* find_deck(const std::vector<Deck>& decks, std::string_view id);

// Why cards were not added, counted apart: a user told "already there" about a card the full
// deck refused would never look for it again.
struct AddCardsResult {
  // The added cards are the deck's last ones.
  size_t added = 0;
  size_t skipped = 0;     // the front was already in the deck (or earlier in the same call)
  size_t full = 0;        // the deck held its most cards
  size_t unreadable = 0;  // not a card object with a front
};

// Appends a deck named by "name" with "color" when valid, else the first unused palette colour.
Deck create_deck(Library& library, const Json& value);
// Adds clean cards (texts trimmed and within their caps, as read_card_fields leaves them) with
// new ids in place of theirs; skip_existing skips fronts already there. The cards are taken
// over, so a large import is never held twice.
AddCardsResult add_clean_cards(Library& library, std::string_view deck_id, std::vector<Card> cards,
                               bool skip_existing);
// The card objects of an array, read by read_card_fields, added as add_clean_cards adds them;
// elements that are no card are counted as unreadable.
AddCardsResult add_cards(Library& library, std::string_view deck_id, const Json& value,
                         bool skip_existing);

struct EmbeddedFile {
  std::string_view name;
  std::string_view text;
};
// The two deck files embedded in the program, in the order they are added.
std::span<const EmbeddedFile> sample_files();
// First run only: one deck per embedded sample file that holds cards.
void add_sample_decks(Library& library);
void add_decks_from_files(Library& library, std::span<const EmbeddedFile> files);

}  // namespace zv_core::library
