/*
 * Turns a looked-up word into a vocabulary card and lists the words already saved for a book.
 * save_word reads the term, finds or makes the deck named after the book, adds the card and
 * reports what happened. list_saved_terms derives the deck's name from the title with the same
 * function, and this shared name is the only link between a book and its words. Both work directly
 * on the library in the core state.
 */
#include "lookup/saved_words.hpp"

#include "core/refreshes.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/lookup/explain.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/pitch.hpp"

namespace zorvane::lookup_ai {

namespace {

namespace explain = zv_core::explain;
namespace library = zv_core::library;
using zv_core::Json;

Json card_from_message(const Json& message, const std::string& front) {
  Json card = Json::object();
  card["front"] = front;
  card["reading"] = explain::read_text(zv_core::js::member(message, "reading"), 200);
  card["back"] = explain::read_text(zv_core::js::member(message, "meaning"), 2000);
  card["example"] = explain::read_text(zv_core::js::member(message, "sentence"), 1000);
  card["note"] = zv_core::js::string_field(zv_core::js::member(message, "explanation"), 2000);
  const std::string accent =
      library::clean_accent(zv_core::js::string_field(zv_core::js::member(message, "accent"), 40));
  // The accent is stored only if something is left after cleaning, so a card without one has no
  // such field rather than an empty one.
  if (!accent.empty()) card["accent"] = accent;
  return card;
}

// The first deck named exactly `name`, made (with the book's speech language) when missing.
std::string word_deck_id(core::CoreState& state, const std::string& name, const std::string& lang) {
  // An existing deck is returned unchanged: the language of a later message does not alter it.
  for (const library::Deck& deck : state.library.decks)
    if (deck.name == name) return deck.id;
  Json request = Json::object();
  request["name"] = name;
  const library::Deck made = library::create_deck(state.library, request);
  // The language is set in a second step on the new deck; a text that is not a speech language
  // leaves the deck as create_deck made it.
  if (library::is_speech_lang(lang)) {
    Json patch = Json::object();
    patch["lang"] = lang;
    library::update_deck(state.library, made.id, patch);
  }
  return made.id;
}

}  // namespace

Json save_word(core::CoreState& state, const Json& message) {
  const std::string front = explain::read_text(zv_core::js::member(message, "term"), 200);
  // Checked before the deck is looked up, so an empty term does not leave a new, empty deck
  // behind.
  if (front.empty()) {
    Json failed = Json::object();
    failed["ok"] = false;
    return failed;
  }
  const Json card = card_from_message(message, front);
  const std::string deck_name = explain::make_deck_name(explain::read_book_title(message));
  const std::string lang = explain::read_lang(zv_core::js::member(message, "lang"));
  const std::string deck_id = word_deck_id(state, deck_name, lang);
  const library::AddCardsResult added =
      library::add_cards(state.library, deck_id, Json::array({card}), true);
  // The answer shows the word as saved: it is on disk by then.
  if (added.added == 1) core::save_data_file_now(state, core::DataFile::library);
  core::schedule_cloud_export(state);
  Json answer = Json::object();
  answer["ok"] = true;
  // "ok" and "added" differ on purpose: when add_cards adds nothing, the answer is ok true and
  // added false, and the save above is skipped.
  answer["added"] = added.added == 1;
  answer["term"] = front;
  answer["deck"] = deck_name;
  return answer;
}

}  // namespace zorvane::lookup_ai

namespace zorvane::lookup {

std::vector<std::string> list_saved_terms(const core::CoreState& state, std::string_view title) {
  // Must stay the same derivation as in save_word, or saved words would no longer be found.
  const std::string name = zv_core::explain::make_deck_name(title);
  for (const zv_core::library::Deck& deck : state.library.decks) {
    if (deck.name != name) continue;
    std::vector<std::string> fronts;
    fronts.reserve(deck.cards.size());
    for (const auto& card : deck.cards)
      fronts.emplace_back(card.front());
    // Stops at the first deck of that name, the same one word_deck_id picks. A book without a deck
    // gives an empty list.
    return fronts;
  }
  return {};
}

}  // namespace zorvane::lookup
