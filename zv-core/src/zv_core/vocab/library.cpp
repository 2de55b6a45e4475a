/*
 * Holds the vocabulary in memory as decks of cards and moves it between library.json, JSON values
 * and the embedded sample texts. Loading streams the file through a JSON reader: the root walk
 * hands the deck array to read_deck, which fills a deck member by member and reads its cards one
 * at a time, so no tree of the whole library is built. Cards that arrive later as JSON are read
 * into drafts under the same caps and then join a deck through add_clean_cards. Changes made here
 * end in mark_library_changed, which schedules the save. init_library has to run before
 * load_library, which takes its path and clock from the Library.
 */
#include "zv_core/vocab/library.hpp"
#include "zv_core/base/ascii.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <unordered_set>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/json_decks.hpp"
#include "zv_core/vocab/pitch.hpp"
#include "zv_core/vocab/position_set.hpp"

namespace zv_core::library {
namespace {

// kSampleFiles: the deck files of zv-core/samples, generated at build time.
#include "zv_samples.inc"

namespace fs = std::filesystem;

constexpr store::Millis kLibrarySaveDelay{400};
constexpr size_t kGuessSamples = 300;
// Japanese needs just this share of the sampled cards, not the largest count, because many cards
// of a Japanese deck may show no kana at all.
constexpr double kKanaShare = 0.15;
constexpr char kNoDeckList[] = "没有 decks 列表";

std::string field(const Json& object, std::string_view key, size_t cap) {
  return js::string_field(js::member(object, key), cap);
}

// A "color" member that is a deck colour, as written.
std::optional<std::string> deck_color_member(const Json& value) {
  const Json* color = js::member(value, "color");
  if (color == nullptr || !color->is_string()) return std::nullopt;
  const auto& text = color->get_ref<const std::string&>();
  return is_deck_color(text) ? std::optional<std::string>(text) : std::nullopt;
}

// One body for const and mutable deck lists, the return type following the argument. The pointer
// leads into the vector, so it is good only until decks are added or removed; null means no deck
// has the id.
template <class Decks>
auto first_with_id(Decks& decks, std::string_view id) -> decltype(decks.data()) {
  const auto found =
      std::find_if(decks.begin(), decks.end(), [&](const Deck& deck) { return deck.id == id; });
  return found == decks.end() ? nullptr : &*found;
}

// Wraps round the palette, so any index is valid: with eight colours, index 9 gives the second,
// "#60a5fa".
std::string palette_color(size_t index) {
  return std::string(DECK_COLORS[index % std::size(DECK_COLORS)]);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The object must already be a JSON object. emplace leaves an existing key as it is, so this adds
// a member and never overwrites one.
void put_text(Json& object, const char* key, std::string_view value) {
  object.get_ref<Json::object_t&>().emplace(key, Json(std::string(value)));
}

// The draft's fields on an object that may already hold an id; accent only when present.
void put_card_fields(Json& object, std::string_view front, std::string_view reading,
                     std::string_view back, std::string_view example, std::string_view note,
                     std::optional<std::string_view> accent) {
  put_text(object, "front", front);
  put_text(object, "reading", reading);
  put_text(object, "back", back);
  put_text(object, "example", example);
  put_text(object, "note", note);
  if (accent) put_text(object, "accent", *accent);
}

void write_card(json::Writer& writer, const Card& card) {
  writer.begin_object();
  write_card_members(writer, card);
  writer.end_object();
}

// piece_done is called after each card, the points at which a save in pieces may pass on what it
// has written so far. A deck without cards gives no such point.
void write_library(json::Writer& writer, const std::vector<Deck>& decks, int version,
                   const store::PieceDone& piece_done) {
  writer.begin_object();
  writer.key("version");
  writer.integer(version);
  writer.key("decks");
  writer.begin_array();
  for (const Deck& deck : decks) {
    writer.begin_object();
    writer.key("id");
    writer.string(deck.id);
    writer.key("name");
    writer.string(deck.name);
    writer.key("color");
    writer.string(deck.color);
    writer.key("enabled");
    writer.boolean(deck.enabled);
    writer.key("lang");
    writer.string(deck.lang);
    writer.key("createdAt");
    writer.number(deck.created_at);
    writer.key("cards");
    writer.begin_array();
    for (const Card& card : deck.cards) {
      write_card(writer, card);
      piece_done();
    }
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
}

using Kind = json::JsonReader::Kind;

// The texts of a card besides its id, with their caps.
struct CardText {
  std::string_view key;
  size_t cap;
  std::string CardDraft::*member;
};
// Shared by the tree reader and the stream reader, so both apply the same caps. The id and the
// accent are absent because each is read by a rule of its own.
constexpr CardText kCardTexts[] = {{"front", kCardFrontCap, &CardDraft::front},
                                   {"reading", kCardReadingCap, &CardDraft::reading},
                                   {"back", kCardBackCap, &CardDraft::back},
                                   {"example", kCardExampleCap, &CardDraft::example},
                                   {"note", kCardNoteCap, &CardDraft::note}};

// Points into the constant table, or is null for a key that is no card text; the stream reader
// uses that null to go on to skipping the member.
const CardText* card_text(std::string_view key) {
  const auto found = std::find_if(std::begin(kCardTexts), std::end(kCardTexts),
                                  [&](const CardText& text) { return text.key == key; });
  return found == std::end(kCardTexts) ? nullptr : found;
}

// value may be null when the card has no accent member. An empty result clears the field instead
// of leaving it, so a repeated "accent" key with an unusable value also undoes an earlier good
// one.
void set_accent(CardDraft& draft, const Json* value) {
  std::string accent = accent_from_json(value);
  if (accent.empty()) {
    draft.accent.reset();
  } else {
    draft.accent = std::move(accent);
  }
}

// A draft without a front is no card; a card without an id gets a new one, noted in id_made.
std::optional<Card> card_with_id(const CardDraft& draft, std::string id, bool& id_made) {
  // Tested before an id is made: a dropped card must not set id_made, or loading would schedule a
  // save for nothing.
  if (draft.front.empty()) return std::nullopt;
  if (id.empty()) {
    id = new_id();
    id_made = true;
  }
  return Card(id, draft);
}

// The member value under the reader as string_field reads it.
std::string text_member(json::JsonReader& reader, size_t cap) {
  // Exactly one value is consumed on either path. Without the skip the reader would still stand on
  // the value when the caller asks for the next key.
  if (reader.peek() != Kind::string) {
    reader.skip();
    return {};
  }
  return js::field_text(reader.string(), cap);
}

// A card read from the file as read_card reads it from a tree; a repeated key's last value
// counts, as it does in a tree.
std::optional<Card> read_card_from(json::JsonReader& reader, bool& id_made) {
  if (reader.peek() != Kind::object) {
    reader.skip();
    return std::nullopt;
  }
  CardDraft draft;
  std::string id;
  reader.begin_object();
  std::string_view key;
  while (reader.next_key(key)) {
    if (key == "id") {
      id = text_member(reader, kCardIdCap);
    } else if (key == "accent") {
      // This member is built as a small tree because the accent reading takes a JSON value,
      // whatever its type.
      const Json accent = reader.value();
      set_accent(draft, &accent);
    } else if (const CardText* text = card_text(key)) {
      draft.*text->member = text_member(reader, text->cap);
    } else {
      // Unknown members are passed over and not kept, so they are gone from the file after the
      // next save.
      reader.skip();
    }
  }
  // The front is judged once the object has ended, since its key may come after the others.
  return card_with_id(draft, std::move(id), id_made);
}

// The reader must stand on an array. Elements that give no card are left out without a count, and
// ids_made is only ever set here, never cleared.
std::vector<Card> read_cards(json::JsonReader& reader, bool& ids_made) {
  std::vector<Card> cards;
  reader.begin_array();
  while (reader.next_element()) {
    if (auto card = read_card_from(reader, ids_made)) cards.push_back(std::move(*card));
  }
  // Growth by push_back can leave spare capacity, which would stay for as long as the deck does.
  cards.shrink_to_fit();
  return cards;
}

// One member of a deck object; a later value of the same key replaces the earlier one.
void read_deck_member(json::JsonReader& reader, std::string_view key, Deck& deck, bool& cards_made,
                      const Deck& defaults) {
  // Taken before the chain, whose branches test the type along with the key. Whichever branch runs
  // consumes the one value, so the caller can go straight to the next key.
  const Kind kind = reader.peek();
  if (key == "id") {
    // A value that is not a string leaves the id empty, and read_deck then makes a new one.
    deck.id = text_member(reader, kDeckIdCap);
  } else if (key == "name") {
    deck.name = text_member(reader, kDeckNameCap);
  } else if (key == "color" && kind == Kind::string) {
    const std::string_view color = reader.string();
    // Text that is no deck colour falls back to the default, not to the value of an earlier
    // "color" key.
    deck.color = is_deck_color(color) ? std::string(color) : defaults.color;
  } else if (key == "enabled" && kind == Kind::boolean) {
    deck.enabled = reader.boolean();
  } else if (key == "lang" && kind == Kind::string) {
    const std::string_view lang = reader.string();
    deck.lang = is_speech_lang(lang) ? std::string(lang) : defaults.lang;
  } else if (key == "createdAt" && kind == Kind::number) {
    deck.created_at = reader.number();
  } else if (key == "cards" && kind == Kind::array) {
    // A repeated "cards" key replaces the earlier list, so ids made for that list no longer count.
    // Nothing else is lost by the reset, as the deck's own id is made after its last member.
    cards_made = false;
    deck.cards = read_cards(reader, cards_made);
  } else {
    // A known key with a value of the wrong type counts as if it were missing: "enabled": false
    // followed by "enabled": "x" ends as true, the default.
    if (key == "color") deck.color = defaults.color;
    if (key == "enabled") deck.enabled = defaults.enabled;
    if (key == "lang") deck.lang = defaults.lang;
    if (key == "createdAt") deck.created_at = defaults.created_at;
    if (key == "cards") {
      deck.cards.clear();
      cards_made = false;
    }
    reader.skip();
  }
}

// The decks of library.json as read from its root; nothing when the root holds no deck list.
struct DeckList {
  // Empty optional and empty list differ: "decks": [] is a valid library without decks, while a
  // root with no such array makes load_library set the file aside.
  std::optional<std::vector<Deck>> decks;
  bool ids_made = false;
  // A file that gives no numeric version counts as the current one.
  double version = kLibraryVersion;
};

void read_library_root(json::JsonReader& reader, double now, DeckList& list) {
  if (reader.peek() != Kind::object) {
    reader.skip();
    return;
  }
  reader.begin_object();
  std::string_view key;
  while (reader.next_key(key)) {
    if (key == "version" && reader.peek() == Kind::number) {
      list.version = reader.number();
      continue;
    }
    if (key != "decks") {
      reader.skip();
      continue;
    }
    // The last "decks" key decides, even when its value is no array: the earlier list and its made
    // ids are dropped first.
    list.decks.reset();
    list.ids_made = false;
    if (reader.peek() != Kind::array) {
      reader.skip();
      continue;
    }
    std::vector<Deck> decks;
    reader.begin_array();
    // The number of decks taken so far picks the default colour. The loop ends when read_deck has
    // consumed the end of the array, which leaves the reader ready for the next root key.
    while (auto deck = read_deck(reader, decks.size(), now, &list.ids_made))
      decks.push_back(std::move(*deck));
    list.decks = std::move(decks);
  }
}

// Steps by code point, not by byte, and stops at the first match; empty text gives false.
bool holds_in_range(std::string_view text, bool (*test)(char32_t)) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (test(text::next_code_point(text, pos))) return true;
  }
  return false;
}

using text::is_cyrillic;
using text::is_han;
using text::is_hangul;
// Sample texts: BOM dropped and line ends made LF before parsing.
std::string normalized_sample_text(std::string_view raw) {
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      // A CR LF pair counts as one line end and a lone CR as another: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

// A cheap guess before parsing: the extension json in any case, or a body whose first character
// after white space opens an array or object. A file named cards.txt that starts with "["
// therefore passes, and the parser has the last word.
bool looks_like_json(std::string_view name, std::string_view body) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    const std::string_view extension = name.substr(dot + 1);
    const bool alnum = std::all_of(extension.begin(), extension.end(), [](char c) {
      return (c >= '0' && c <= '9') || ascii::is_letter(static_cast<unsigned char>(c));
    });
    if (alnum && text::to_lower(extension) == "json") return true;
  }
  const std::string_view start = text::trim_start(body);
  return !start.empty() && (start.front() == '[' || start.front() == '{');
}

}  // namespace

void mark_library_changed(Library& library) {
  store::mark_dirty(library.library_store, kLibrarySaveDelay, store::Clock::now());
  library.export_pending = true;
}

void init_library(Library& library, const fs::path& data_folder) {
  library.library_store = store::make_store(data_folder / "library.json", true);
  library.progress_store = store::make_store(data_folder / "progress.json", false);
  library.decks.clear();
  library.progress = new_progress();
  // Kept as a function so that the time can be replaced; loading and create_deck both take their
  // times from it.
  library.clock = js::now_ms;
  library.first_run = false;
  library.library_unreadable = false;
  library.export_pending = false;
}

void load_library(Library& library) {
  const fs::path& path = library.library_store.path;
  // Asked before the read, because a bad file may be set aside further down and would then look
  // like one that never existed.
  library.first_run = !store::file_exists(path);
  const double now = static_cast<double>(library.clock());
  DeckList list;
  bool loaded = store::read_json_file(
      path, [&](json::JsonReader& reader) { read_library_root(reader, now, list); });
  if (loaded && !list.decks) {
    // A file of another shape (a deck export copied over it) would be replaced at the next save.
    store::set_aside_corrupt(path, kNoDeckList);
    loaded = false;
  }
  if (loaded) store::keep_newer_version(path, list.version, kLibraryVersion);
  // A missing file is a first run and not an unreadable one; a file that exists but fails to parse
  // or holds no deck list is unreadable. The two flags are never both true.
  library.library_unreadable = !library.first_run && !loaded;
  library.decks = loaded ? std::move(*list.decks) : std::vector<Deck>{};
  // Drops the moved-from vector, or the decks already read when parsing failed later in the file,
  // before the freed memory is released.
  list.decks.reset();
  store::release_freed_memory();
  // Ids made now must reach the file, or the next start makes others and loses their progress.
  if (loaded && list.ids_made) mark_library_changed(library);
}

std::optional<Deck> read_deck(json::JsonReader& entries, size_t color_index, double now,
                              bool* ids_made) {
  // Runs on to the next element that counts as a deck. Each passed-over element has to be skipped,
  // or the reader could not move past it.
  for (;;) {
    if (!entries.next_element()) return std::nullopt;
    const Kind kind = entries.peek();
    if (kind == Kind::object || kind == Kind::array) break;
    entries.skip();
  }
  // Kept beside the deck being filled, so a bad value can put back the default after an earlier
  // key has changed the member.
  Deck defaults;
  defaults.color = palette_color(color_index);
  defaults.created_at = now;
  Deck deck = defaults;
  bool made = false;
  // An array holds no named members, so it becomes an unnamed deck without cards, with the default
  // colour and a new id.
  if (entries.peek() == Kind::array) {
    entries.skip();
  } else {
    entries.begin_object();
    std::string_view key;
    while (entries.next_key(key))
      read_deck_member(entries, key, deck, made, defaults);
  }
  // Done after the last member, since "id" may stand anywhere in the object or be repeated.
  if (deck.id.empty()) {
    deck.id = new_id();
    made = true;
  }
  if (deck.name.empty()) deck.name = kUnnamedDeck;
  // Set but never cleared here, so the flag gathers over all decks of one list; the caller resets
  // it.
  if (made && ids_made != nullptr) *ids_made = true;
  return deck;
}

std::optional<CardDraft> read_card_fields(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  CardDraft draft;
  for (const CardText& text : kCardTexts)
    draft.*text.member = field(value, text.key, text.cap);
  // A card without a front is no card, whatever its other texts hold.
  if (draft.front.empty()) return std::nullopt;
  set_accent(draft, js::member(value, "accent"));
  return draft;
}

std::optional<Card> read_card(const Json& value) {
  auto draft = read_card_fields(value);
  if (!draft) return std::nullopt;
  // Not passed on: a caller of this function is not told whether the id came from the value or was
  // made here. The front is already known to be there, so a card always results.
  bool id_made = false;
  return card_with_id(*draft, field(value, "id", kCardIdCap), id_made);
}

void write_card_members(json::Writer& writer, const Card& card) {
  for (const auto& [key, field] : kCardTextMembers) {
    writer.key(key);
    writer.string(card.text(field));
  }
  // An unset accent leaves the key out altogether instead of writing an empty text.
  if (const auto accent = card.accent()) {
    writer.key("accent");
    writer.string(*accent);
  }
}

Json card_json(const Card& card) {
  Json object = Json::object();
  put_text(object, "id", card.id());
  put_card_fields(object, card.front(), card.reading(), card.back(), card.example(), card.note(),
                  card.accent());
  return object;
}

Json card_fields_json(const Card& card) {
  Json object = Json::object();
  put_card_fields(object, card.front(), card.reading(), card.back(), card.example(), card.note(),
                  card.accent());
  return object;
}

// Builds a full tree of the deck, cards included. It carries the same members as write_library, so
// a new deck member has to be added in both places and in read_deck_member.
Json deck_json(const Deck& deck) {
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace("id", Json(deck.id));
  members.emplace("name", Json(deck.name));
  members.emplace("color", Json(deck.color));
  members.emplace("enabled", Json(deck.enabled));
  members.emplace("lang", Json(deck.lang));
  members.emplace("createdAt", json::number_value(deck.created_at));
  Json cards = Json::array();
  auto& elements = cards.get_ref<Json::array_t&>();
  elements.reserve(deck.cards.size());
  for (const Card& card : deck.cards)
    elements.push_back(card_json(card));
  members.emplace("cards", std::move(cards));
  return object;
}

Result<void> save_library(store::FileStore& store, const std::vector<Deck>& decks, int version) {
  // The writer's text is not handed on in pieces here, so the callback does nothing.
  return store::save_store_from(
      store, [&](json::Writer& writer) { write_library(writer, decks, version, [] {}); });
}

Result<void> save_library_now(store::FileStore& store, const std::vector<Deck>& decks,
                              int version) {
  return store::save_store_in_pieces(store,
                                     [&](json::Writer& writer, const store::PieceDone& piece_done) {
                                       write_library(writer, decks, version, piece_done);
                                     });
}

Json ok_result_json(bool ok, std::optional<std::string_view> reason) {
  Json result = Json::object();
  result["ok"] = ok;
  if (reason) result["reason"] = std::string(*reason);
  return result;
}

// Nothing looks for an id already in use; the 64 random bits make a repeat very unlikely.
std::string new_id() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // One generator a thread, seeded on its first use there, so concurrent calls share no state and
  // need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const uint64_t bits = generator();
  std::array<unsigned char, 8> bytes{};
  // Highest byte first: shift 56 for the first byte, 0 for the last.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  std::string id;
  id.reserve(11);
  // Three bytes give four characters and a rest of n bytes gives n + 1. Eight bytes split into 3,
  // 3 and 2, so 4 + 4 + 3 = 11 characters; the missing low bits of the last group stay zero.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    for (size_t k = 0; k <= left; ++k)
      id.push_back(kAlphabet[(group >> (18 - 6 * k)) & 0x3F]);
  }
  return id;
}

// "#34d399" passes, "#fff" and "34d399" do not. The length is tested first, so the first character
// can be read even when the text is empty.
bool is_deck_color(std::string_view text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

// "auto" is in the list and passes. The comparison is exact, so "en-us" does not.
bool is_speech_lang(std::string_view text) {
  return std::find(std::begin(SPEECH_LANGS), std::end(SPEECH_LANGS), text) !=
         std::end(SPEECH_LANGS);
}

// Hiragana and Katakana, the small Katakana extensions and the half-width forms. The first range
// also takes in the middle dot and the long vowel mark.
bool is_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

std::string guess_speech_lang(std::span<const FrontReading> pairs) {
  if (pairs.empty()) return "en-US";
  // Spreads the samples over the whole deck: 1000 pairs give step 3 and 334 samples, 599 give step
  // 1 and all 599. The lower bound of 1 keeps the loop moving when there are fewer than 300.
  const size_t step = std::max<size_t>(pairs.size() / kGuessSamples, 1);
  // ja, ko, zh, ru, latin: the order ties are decided in.
  std::array<size_t, 5> counts{};
  size_t sampled = 0;
  for (size_t i = 0; i < pairs.size(); i += step) {
    ++sampled;
    const auto& [front, reading] = pairs[i];
    // Each pair counts once, for the first script that fits. Kana goes first and the reading is
    // looked at too, so a Han-only front with a kana reading counts as Japanese, not Chinese.
    if (holds_in_range(front, is_kana) || holds_in_range(reading, is_kana)) {
      ++counts[0];
    } else if (holds_in_range(front, is_hangul)) {
      ++counts[1];
    } else if (holds_in_range(front, is_han)) {
      ++counts[2];
    } else if (holds_in_range(front, is_cyrillic)) {
      ++counts[3];
    } else if (holds_in_range(front, ascii::is_letter)) {
      ++counts[4];
    }
  }
  static constexpr std::array<std::string_view, 5> kLangs = {"ja-JP", "ko-KR", "zh-CN", "ru-RU",
                                                             "en-US"};
  // With 10 samples, 2 with kana and 8 Latin, the share is 0.2 and the answer is Japanese although
  // Latin leads. sampled is at least 1, as empty input has already returned.
  if (static_cast<double>(counts[0]) / static_cast<double>(sampled) >= kKanaShare) return "ja-JP";
  size_t best = 0;
  for (size_t i = 1; i < counts.size(); ++i) {
    // A strict comparison keeps the earlier language on a tie: 3 Korean and 3 Chinese give Korean.
    if (counts[i] > counts[best]) best = i;
  }
  return counts[best] == 0 ? "en-US" : std::string(kLangs[best]);
}

std::string deck_speech_lang(const Library& library, const Deck& deck) {
  if (deck.lang != kAutoLang) return deck.lang;
  SpeechLangCache& cache = library.speech_lang_cache;
  // Held until the return, through the guess as well, so two callers do not work on the same entry
  // at once. It guards the cache alone, not the deck's cards.
  const std::lock_guard lock(cache.mutex);
  const auto found = cache.entries.find(deck.id);
  // The count stands in for the cards themselves: a deck grown from 10 to 11 cards is guessed
  // again, while an edited front keeps the earlier answer.
  if (found != cache.entries.end() && found->second.card_count == deck.cards.size()) {
    return found->second.lang;
  }
  std::vector<FrontReading> pairs;
  pairs.reserve(deck.cards.size());
  for (const Card& card : deck.cards)
    pairs.push_back({card.front(), card.reading()});
  std::string lang = guess_speech_lang(pairs);
  cache.entries.insert_or_assign(deck.id, SpeechLangCache::Entry{deck.cards.size(), lang});
  return lang;
}

// The keys are views of the ids inside the deck's cards, so the map must not outlive the deck or
// be used after its cards change.
std::unordered_map<std::string_view, size_t> card_positions_by_id(const Deck& deck) {
  std::unordered_map<std::string_view, size_t> positions;
  positions.reserve(deck.cards.size());
  for (size_t i = 0; i < deck.cards.size(); ++i)
    positions.try_emplace(deck.cards[i].id(), i);
  return positions;
}

// The keys are lowered copies and stay valid by themselves, but the positions go stale once cards
// are removed or reordered.
std::unordered_map<std::string, size_t> card_positions_by_front(const Deck& deck) {
  std::unordered_map<std::string, size_t> positions;
  positions.reserve(deck.cards.size());
  for (size_t i = 0; i < deck.cards.size(); ++i)
    positions.insert_or_assign(front_key(deck.cards[i].front()), i);
  return positions;
}

std::string front_key(std::string_view front) {
  return text::to_lower(front);
}

Deck* find_deck(std::vector<Deck>& decks, std::string_view id) {
  return first_with_id(decks, id);
}

const Deck* find_deck(const std::vector<Deck>& decks, std::string_view id) {
  return first_with_id(decks, id);
}

// Returns a copy of the deck already appended: changes to it do not reach the library, and its id
// is the way back to the stored one.
Deck create_deck(Library& library, const Json& value) {
  Deck deck;
  if (auto color = deck_color_member(value)) {
    deck.color = std::move(*color);
  } else {
    std::unordered_set<std::string_view> used;
    for (const Deck& existing : library.decks)
      used.insert(existing.color);
    // Colours are compared as written. When all eight are taken the palette starts over by deck
    // count: the ninth deck gets the first colour, the tenth the second.
    const auto free = std::find_if(std::begin(DECK_COLORS), std::end(DECK_COLORS),
                                   [&](std::string_view c) { return !used.contains(c); });
    deck.color =
        free != std::end(DECK_COLORS) ? std::string(*free) : palette_color(library.decks.size());
  }
  deck.id = new_id();
  deck.name = field(value, "name", kDeckNameCap);
  if (deck.name.empty()) deck.name = kUnnamedDeck;
  deck.created_at = static_cast<double>(library.clock());
  library.decks.push_back(deck);
  mark_library_changed(library);
  return deck;
}

AddCardsResult add_clean_cards(Library& library, std::string_view deck_id, std::vector<Card> cards,
                               bool skip_existing) {
  AddCardsResult result;
  // An unknown deck gives zero in every count, so the cards handed in are not reported. The
  // pointer stays good below because only the deck's cards grow, not the list of decks.
  Deck* deck = find_deck(library.decks, deck_id);
  if (deck == nullptr) return result;
  // The deck's fronts known by their cards' positions, lowered again only to tell apart two whose
  // hashes agree.
  PositionSet fronts;
  const auto hash = [](const std::string& key) { return std::hash<std::string>()(key); };
  // Looks cards up by position at each comparison, since the card vector may move its elements as
  // it grows.
  const auto holds = [&](const std::string& key, size_t key_hash) {
    return fronts.contains(
        key_hash, [&](size_t position) { return front_key(deck->cards[position].front()) == key; });
  };
  // One position a front: a deck whose cards share a front would otherwise make one long run of
  // equal hashes that every insert walks to its end.
  if (skip_existing) {
    for (size_t i = 0; i < deck->cards.size(); ++i) {
      const std::string key = front_key(deck->cards[i].front());
      const size_t key_hash = hash(key);
      if (!holds(key, key_hash)) fronts.insert(key_hash, i);
    }
  }
  for (Card& card : cards) {
    // Lower-casing is needed just for the duplicate test, so it is spared when every card is
    // taken.
    const std::string key = skip_existing ? front_key(card.front()) : std::string();
    const size_t key_hash = hash(key);
    if (skip_existing && holds(key, key_hash)) {
      ++result.skipped;
      continue;
    }
    // Comes after the duplicate test, so a known front counts as skipped even in a full deck. The
    // loop goes on to count the rest: a deck of 199,999 cards given three new fronts ends with
    // added 1 and full 2.
    if (deck->cards.size() >= kMaxDeckCards) {
      ++result.full;
      continue;
    }
    // The size before the push is the position the card is about to take. Recording it lets a
    // later card of the same call be found as a duplicate.
    if (skip_existing) fronts.insert(key_hash, deck->cards.size());
    card.set(CardField::id, new_id());
    deck->cards.push_back(std::move(card));
    ++result.added;
  }
  // A call that added nothing leaves the file and the pending export alone.
  if (result.added > 0) mark_library_changed(library);
  return result;
}

AddCardsResult add_cards(Library& library, std::string_view deck_id, const Json& value,
                         bool skip_existing) {
  // Tested before any card is read; for an unknown deck even the unreadable count stays 0.
  if (find_deck(library.decks, deck_id) == nullptr || !value.is_array()) return {};
  std::vector<Card> cards;
  cards.reserve(value.size());
  size_t unreadable = 0;
  for (const Json& element : value) {
    if (auto draft = read_card_fields(element)) {
      // The empty id is a placeholder that add_clean_cards replaces for each card it takes.
      cards.emplace_back(std::string_view(), *draft);
    } else {
      ++unreadable;
    }
  }
  AddCardsResult result = add_clean_cards(library, deck_id, std::move(cards), skip_existing);
  // Filled in last, as add_clean_cards sees only readable cards. The four counts then add up to
  // the number of elements.
  result.unreadable = unreadable;
  return result;
}

std::span<const EmbeddedFile> sample_files() {
  return kSampleFiles;
}

void add_sample_decks(Library& library) {
  add_decks_from_files(library, sample_files());
}

void add_decks_from_files(Library& library, std::span<const EmbeddedFile> files) {
  for (const EmbeddedFile& file : files) {
    const std::string body = normalized_sample_text(file.text);
    std::optional<Json> value;
    if (looks_like_json(file.name, body)) {
      if (auto parsed = json::parse_json(body)) value = std::move(*parsed);
    }
    // Text that does not look like JSON and text that fails to parse end alike: a log line, and
    // the next file goes on.
    if (!value) {
      log::line("[samples] " + std::string(file.name) + ": 解析不了");
      continue;
    }
    json_decks::DeckCards parsed = json_decks::cards_from_json(*value, file.name);
    // Has to come before create_deck, which appends at once and would leave an empty deck behind.
    if (parsed.cards.empty()) continue;
    const Deck deck = create_deck(library, Json{{"name", parsed.deck_name}});
    // The parsed cards are already free of duplicates and the deck is new, so there is no front to
    // skip.
    add_clean_cards(library, deck.id, std::move(parsed.cards), false);
  }
}

}  // namespace zv_core::library
