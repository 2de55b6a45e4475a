/*
 * Looks up, summarises and edits the decks and cards of a Library held in memory. Progress records
 * sit in one map keyed by card id, shared by all decks. Deleting or merging therefore changes the
 * decks first, then strikes from the list of leaving ids those that a remaining card still holds,
 * and only then drops records. In the other order the leaving cards would count as holders and
 * their records would stay. Edits finish by marking the library store, the progress store or both
 * as changed.
 */
#include "zv_core/vocab/library_ops.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

#include "zv_core/base/js.hpp"
#include "zv_core/vocab/progress.hpp"
#include "zv_core/vocab/scheduler.hpp"

namespace zv_core::library {
namespace {

constexpr store::Millis kProgressSaveDelay{1000};

// Drops from the set the ids a card of some deck still holds: ids are not unique, and a record
// serves every card with its id.
void keep_held_ids(const std::vector<Deck>& decks, IdSet& ids) {
  if (ids.empty()) return;
  for (const Deck& deck : decks) {
    for (const Card& card : deck.cards)
      ids.erase(std::string(card.id()));
  }
}

// Has to follow each change to the progress map, since editing the map does not itself schedule a
// save.
void mark_progress_changed(Library& library) {
  store::mark_dirty(library.progress_store, kProgressSaveDelay, store::Clock::now());
}

// The pointer refers into the patch itself, so it is valid only while that object lives unchanged.
// Null covers both a missing member and one that is not a string.
const std::string* string_member(const Json& object, const char* key) {
  const Json* value = js::member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The cache is changed through a const Library, so its own mutex guards the erase. Entries are
// keyed by deck id.
void forget_speech_lang(const Library& library, const std::string& deck_id) {
  const std::lock_guard lock(library.speech_lang_cache.mutex);
  library.speech_lang_cache.entries.erase(deck_id);
}

// How far along a card is, for deciding which of two merged cards survives.
struct Standing {
  double stage = 0;
  double seen = 0;
};

// Doomed records stay in the map until the whole move is done, so an id that lost an earlier merge
// in the same call counts as having no progress here.
Standing standing_of(const Library& library, std::string_view id, const IdSet& doomed) {
  if (doomed.contains(std::string(id))) return {};
  const CardProgress* entry = find_progress(library.progress.cards, id);
  if (entry == nullptr) return {};
  const double seen = (*entry)[SEEN];
  // NaN compares false with everything, so a NaN count is taken as 0 to keep the tie-break
  // meaningful.
  return {stage_of(*entry), std::isnan(seen) ? 0 : seen};
}

// Both comparisons are strict, so a full tie leaves the target's card in place. Stage 2 seen once
// beats stage 1 seen 40 times.
bool moving_card_wins(const Standing& moving, const Standing& staying) {
  return moving.stage > staying.stage ||
         (moving.stage == staying.stage && moving.seen > staying.seen);
}

}  // namespace

std::optional<size_t> deck_index(const std::vector<Deck>& decks, std::string_view id) {
  const auto found =
      std::find_if(decks.begin(), decks.end(), [&](const Deck& deck) { return deck.id == id; });
  if (found == decks.end()) return std::nullopt;
  return static_cast<size_t>(std::distance(decks.begin(), found));
}

// The first match in deck order wins when several cards share the id. The pointers go stale once
// the deck list or that deck's card list is resized or reordered.
std::optional<CardRef> find_card(std::vector<Deck>& decks, std::string_view card_id) {
  for (Deck& deck : decks) {
    for (Card& card : deck.cards) {
      if (card.id() == card_id) return CardRef{&deck, &card};
    }
  }
  return std::nullopt;
}

std::vector<DeckSummary> deck_summaries(const Library& library) {
  std::vector<DeckSummary> summaries;
  summaries.reserve(library.decks.size());
  for (const Deck& deck : library.decks) {
    // Positional initialisation: the values must follow the field order of DeckSummary, with the
    // card count landing in total.
    DeckSummary summary{
        deck.id,          deck.name, deck.color, deck.lang, deck_speech_lang(library, deck),
        deck.cards.size()};
    summary.enabled = deck.enabled;
    // Familiar and unfamiliar add up to the total, rotating is part of unfamiliar, and returning
    // is part of rotating. One new card, one learning at stage 0, one learning at stage 2 and one
    // familiar give unfamiliar 3, familiar 1, rotating 2, returning 1.
    for (const Card& card : deck.cards) {
      const CardProgress* entry = find_progress(library.progress.cards, card.id());
      const int state = entry != nullptr ? state_of(*entry) : kNew;
      if (state == kFamiliar) {
        ++summary.familiar;
        continue;
      }
      ++summary.unfamiliar;
      if (state == kLearning) {
        ++summary.rotating;
        if (is_returning(entry)) ++summary.returning;
      }
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

Json deck_summaries_json(const std::vector<DeckSummary>& summaries) {
  Json decks = Json::array();
  for (const DeckSummary& summary : summaries) {
    Json counts = Json::object();
    counts["total"] = summary.total;
    counts["unfamiliar"] = summary.unfamiliar;
    counts["familiar"] = summary.familiar;
    counts["rotating"] = summary.rotating;
    counts["returning"] = summary.returning;
    Json deck = Json::object();
    deck["id"] = summary.id;
    deck["name"] = summary.name;
    deck["color"] = summary.color;
    deck["enabled"] = summary.enabled;
    deck["lang"] = summary.lang;
    deck["speechLang"] = summary.speech_lang;
    deck["counts"] = std::move(counts);
    decks.push_back(std::move(deck));
  }
  return decks;
}

RowProgress row_progress(const Library& library, std::string_view card_id) {
  const CardProgress* entry = find_progress(library.progress.cards, card_id);
  if (entry == nullptr) return {};
  // State and stage go through readers that normalise them (stage is floored and not below 0),
  // while seen and last are passed on as stored.
  return {state_of(*entry),           (*entry)[SEEN],     (*entry)[LAST], stage_of(*entry),
          scheduler::due_time(entry), is_returning(entry)};
}

std::optional<Deck> update_deck(Library& library, std::string_view deck_id, const Json& patch) {
  Deck* deck = find_deck(library.decks, deck_id);
  if (deck == nullptr) return std::nullopt;
  // An empty result keeps the old name, so a patch cannot blank it.
  if (std::string name = js::string_field(js::member(patch, "name"), kDeckNameCap); !name.empty()) {
    deck->name = std::move(name);
  }
  if (const std::string* color = string_member(patch, "color"); color && is_deck_color(*color)) {
    deck->color = *color;
  }
  if (const Json* enabled = js::member(patch, "enabled"); enabled && enabled->is_boolean()) {
    deck->enabled = enabled->get<bool>();
  }
  if (const std::string* lang = string_member(patch, "lang"); lang && is_speech_lang(*lang)) {
    deck->lang = *lang;
  }
  mark_library_changed(library);
  return *deck;
}

bool delete_deck(Library& library, std::string_view deck_id) {
  const std::optional<size_t> index = deck_index(library.decks, deck_id);
  if (!index) return false;
  // The deck is moved out before the erase because its card ids and its own id are still needed
  // below.
  Deck removed = std::move(library.decks[*index]);
  library.decks.erase(library.decks.begin() + static_cast<std::ptrdiff_t>(*index));
  IdSet removed_ids;
  for (const Card& card : removed.cards)
    removed_ids.emplace(card.id());
  keep_held_ids(library.decks, removed_ids);
  remove_progress_entries(library.progress.cards,
                          [&](const std::string& id) { return removed_ids.contains(id); });
  forget_speech_lang(library, removed.id);
  mark_progress_changed(library);
  mark_library_changed(library);
  return true;
}

std::optional<Card> update_card(Library& library, std::string_view deck_id,
                                std::string_view card_id, const Json& patch) {
  Deck* deck = find_deck(library.decks, deck_id);
  if (deck == nullptr) return std::nullopt;
  const auto found = std::find_if(deck->cards.begin(), deck->cards.end(),
                                  [&](const Card& card) { return card.id() == card_id; });
  // A missing deck, a missing card and a refused patch all give the same empty answer.
  if (found == deck->cards.end() || !patch_card(library, *found, patch)) return std::nullopt;
  return *found;
}

bool patch_card(Library& library, Card& card, const Json& patch) {
  Json merged = card_json(card);
  // A patch that is no object changes no field, yet the card is still read again and the library
  // marked as changed.
  if (patch.is_object()) {
    for (const auto& [key, value] : patch.items())
      merged[key] = value;
  }
  std::optional<CardDraft> draft = read_card_fields(merged);
  if (!draft) return false;
  // The new card is complete before the assignment replaces the old one, whose id it takes. An
  // "id" member in the patch thus has no effect.
  card = Card(card.id(), *draft);
  mark_library_changed(library);
  return true;
}

size_t delete_cards(Library& library, std::string_view deck_id, const Json& ids) {
  if (!ids.is_array()) return 0;
  IdSet card_ids;
  IdSet progress_ids;
  for (const Json& element : ids) {
    // A number can name a progress id but not a card: ["a", 7] asks for card "a" alone, and the
    // "7" among the progress ids then removes nothing by itself.
    if (element.is_string()) card_ids.insert(element.get<std::string>());
    progress_ids.insert(js::json_value_text(element));
  }
  return remove_cards(library, deck_id, card_ids, progress_ids);
}

size_t remove_cards(Library& library, std::string_view deck_id, const IdSet& card_ids,
                    const IdSet& progress_ids) {
  Deck* deck = find_deck(library.decks, deck_id);
  if (deck == nullptr) return 0;
  IdSet removed_ids;
  std::vector<Card> kept;
  kept.reserve(deck->cards.size());
  for (Card& card : deck->cards) {
    if (card_ids.contains(std::string(card.id()))) {
      removed_ids.emplace(card.id());
    } else {
      kept.push_back(std::move(card));
    }
  }
  // Must be counted before the list is replaced; cards moved out of the old list still count in
  // its size.
  const size_t removed = deck->cards.size() - kept.size();
  // Needed even when nothing was removed, because the loop has moved the staying cards into kept.
  deck->cards = std::move(kept);
  if (removed == 0) return 0;
  keep_held_ids(library.decks, removed_ids);
  remove_progress_entries(library.progress.cards, [&](const std::string& id) {
    return removed_ids.contains(id) && progress_ids.contains(id);
  });
  mark_progress_changed(library);
  mark_library_changed(library);
  return removed;
}

size_t move_cards(Library& library, std::string_view source_id, std::string_view target_id,
                  const std::vector<std::string>& card_ids) {
  Deck* source = find_deck(library.decks, source_id);
  Deck* target = find_deck(library.decks, target_id);
  // With the same deck on both sides, the loop would append to the very list it is walking.
  if (source == nullptr || target == nullptr || source == target) return 0;
  const std::unordered_set<std::string_view> wanted(card_ids.begin(), card_ids.end());
  // Maps each front to a position rather than a pointer, because appending may reallocate the
  // target's cards. New arrivals are entered too, so two listed source cards with equal fronts
  // merge with each other.
  std::unordered_map<std::string, size_t> target_fronts = card_positions_by_front(*target);
  IdSet doomed;
  std::vector<Card> stayed;
  stayed.reserve(source->cards.size());
  size_t moved = 0;
  bool merged = false;
  for (Card& card : source->cards) {
    if (!wanted.contains(card.id())) {
      stayed.push_back(std::move(card));
      continue;
    }
    std::string front = front_key(card.front());
    const auto found = target_fronts.find(front);
    if (found == target_fronts.end()) {
      // Only cards that need a new place are held back. A later card whose front is already in a
      // full target can still merge.
      if (target->cards.size() >= kMaxDeckCards) {
        stayed.push_back(std::move(card));
        continue;
      }
      target->cards.push_back(std::move(card));
      target_fronts.emplace(std::move(front), target->cards.size() - 1);
      ++moved;
      continue;
    }
    Card& staying = target->cards[found->second];
    const bool moving_wins = moving_card_wins(standing_of(library, card.id(), doomed),
                                              standing_of(library, staying.id(), doomed));
    // One record serves both when the two cards share an id; it must not go with the loser.
    if (card.id() != staying.id()) doomed.emplace(moving_wins ? staying.id() : card.id());
    // Comes after the loser's id is noted, since it overwrites that card. The front key is equal,
    // so the position map stays right. If "a" at stage 2 meets "b" at stage 1, "a" takes the place
    // of "b" and "b" is doomed.
    if (moving_wins) staying = std::move(card);
    merged = true;
    ++moved;
  }
  // Runs before the early return, as the source's cards were moved out even if none changed deck.
  source->cards = std::move(stayed);
  if (moved == 0) return 0;
  // An id doomed by one merge may still belong to a card elsewhere, or to one that arrived later
  // in this move; its record then stays.
  keep_held_ids(library.decks, doomed);
  if (!doomed.empty()) {
    remove_progress_entries(library.progress.cards,
                            [&](const std::string& id) { return doomed.contains(id); });
  }
  mark_library_changed(library);
  // A plain move leaves progress alone, since records are keyed by card and not by deck.
  if (merged) mark_progress_changed(library);
  return moved;
}

std::optional<Json> clone_json_value(const std::optional<Json>& value) {
  return value;
}

// Growing appends copies of the filler, while shrinking drops entries from the end.
void resize_text_list(std::vector<std::string>& list, size_t length, const std::string& filler) {
  list.resize(length, filler);
}

}  // namespace zv_core::library
