#pragma once
// Vocabulary decks written as JSON (deck files, the inbox's files, the sample decks, what the
// import takes in) read into card drafts the way the pages' import does: field names in English,
// Chinese or Japanese mapped to card roles, nested decks walked, and every card cleaned, capped
// and deduplicated alike on both sides.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/vocab/card.hpp"

namespace zv_core::json_decks {

enum class Role { front, reading, pos, back, example, note, skip };

struct Alias {
  std::string_view name;
  Role role;
};
// Every known field or column name, lower-case, grouped by role; within a role the first name
// present in a JSON object wins, so the order is part of the rule.
std::span<const Alias> header_aliases();
// A name as the role tables list it: trimmed and lower-cased.
std::string name_key(std::string_view name);
// The role of a name already in its name_key form; nothing for a name no role knows.
std::optional<Role> role_of_key(std::string_view key);

using ParsedCard = CardDraft;

inline constexpr size_t kMaxCardsPerImport = 50000;

// The cards one JSON deck file gives, and how they were found; reading them never fails.
struct DeckCards {
  // Clean cards without ids, as the library adds them.
  std::vector<library::Card> cards;
  std::string format = "json";
  std::optional<std::string> delimiter;
  size_t duplicates = 0;
  // Cards past the limit: counted, never kept.
  size_t beyond_cap = 0;
  std::string deck_name;
};

// A card as read from the input, before clean-up; the accent is still raw text. Fields left out
// where a card is made are empty.
struct RawCard {
  std::string front{};
  std::string reading{};
  std::string back{};
  std::string example{};
  std::string note{};
  std::string accent{};
};

// One element of a card list; nothing for null and booleans.
std::optional<RawCard> card_from_object(const Json& item);
// Clean-up, reading split, accent and caps; nothing when the card ends without a front.
std::optional<ParsedCard> normalize_card(RawCard raw);
// Never fails: input without cards gives an empty list.
DeckCards cards_from_json(const Json& value, std::string_view file_name);
// The same from the JSON text of the value, walked where it lies with one card's value built at a
// time, so a file of a million cards never becomes a tree of them. Text that is not one JSON value
// gives no cards.
DeckCards cards_from_json_text(std::string_view text, std::string_view file_name);
// The cards the texts among a JSON array's elements give as a bare list of cards, from the
// array's text; other elements are left out.
DeckCards cards_from_json_strings(std::string_view text);

// A field value as text: arrays joined with "；", objects' values with a space, null empty.
std::string flatten_value(const Json& value);

}  // namespace zv_core::json_decks
