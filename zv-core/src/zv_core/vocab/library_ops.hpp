#pragma once
// Every change to decks and cards after loading, and the read-only views of them that the
// manager and the tray show. A change only marks library.json (and progress.json where
// progress records went away or were merged) for a deferred save and flags the iCloud Drive
// copy; no file is written here. Fronts are compared by full Unicode lower-casing through hash
// sets built once per call, so adding, moving or removing n cards costs about n lookups.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/vocab/library.hpp"

namespace zv_core::library {

struct DeckSummary {
  std::string id;
  std::string name;
  std::string color;
  std::string lang;
  std::string speech_lang;
  size_t total = 0;
  size_t unfamiliar = 0;
  size_t familiar = 0;
  size_t rotating = 0;
  size_t returning = 0;
  bool enabled = true;
};

// The progress part of a card's row in the manager: all zero for a card with no record.
struct RowProgress {
  int state = 0;
  double seen = 0;
  double last = 0;
  double stage = 0;
  double due = 0;
  bool returning = false;
};

struct CardRef {
  Deck* deck = nullptr;
  Card* card = nullptr;
};

using IdSet = std::unordered_set<std::string>;

std::optional<size_t> deck_index(const std::vector<Deck>& decks, std::string_view id);
std::optional<CardRef> find_card(std::vector<Deck>& decks, std::string_view card_id);
std::vector<DeckSummary> deck_summaries(const Library& library);
// The decks as the tray and the manager's snapshot both send them: id, name, color, enabled,
// lang, speechLang and the counts object, keys in that order.
Json deck_summaries_json(const std::vector<DeckSummary>& summaries);
RowProgress row_progress(const Library& library, std::string_view card_id);

// Applies each valid member of an object patch (name, color, enabled, lang). The deck counts as
// changed whenever it exists, even for an empty or invalid patch.
std::optional<Deck> update_deck(Library& library, std::string_view deck_id, const Json& patch);
// Drops the deck with its cards' progress records and its cached speech language.
bool delete_deck(Library& library, std::string_view deck_id);
// The card's fields with the patch's members laid over them, read again by the card rules; an
// empty front leaves the card as it was. The id never changes.
std::optional<Card> update_card(Library& library, std::string_view deck_id,
                                std::string_view card_id, const Json& patch);
// The same change on a card already found, for callers that change many cards of one deck
// through a position map built once. Whether the card changed.
bool patch_card(Library& library, Card& card, const Json& patch);
// The strings of a JSON array are the cards to remove; the progress ids are every element in
// the pages' text form.
size_t delete_cards(Library& library, std::string_view deck_id, const Json& ids);
// Removes the deck's cards whose ids are in card_ids. Progress records go only with cards
// really removed (and only when their id is in progress_ids), so a stray id never erases the
// progress of a card that stays, in this deck or another.
size_t remove_cards(Library& library, std::string_view deck_id, const IdSet& card_ids,
                    const IdSet& progress_ids);
// Moves the listed cards of the source deck, in the source's order, to the end of the target.
// A card whose front the target already holds is merged with it: the one further along (higher
// stage, then more often seen) stays at the target's position and the other's progress goes.
// Cards that find the target full stay behind. Answers the number moved, merges included.
size_t move_cards(Library& library, std::string_view source_id, std::string_view target_id,
                  const std::vector<std::string>& card_ids);

std::optional<Json> clone_json_value(const std::optional<Json>& value);
void resize_text_list(std::vector<std::string>& list, size_t length, const std::string& filler);

}  // namespace zv_core::library
