#pragma once
// import/: reading vocabulary from outside files: deck files, workbooks and text tables.
//
// Turning imported values into cards the way the pages' import does: column names in English,
// Chinese or Japanese mapped to card roles, header rows recognised, JSON decks walked, and every
// card cleaned, capped and deduplicated alike on both sides.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "vocab/card.hpp"

namespace re2 {
class RE2;
}

namespace zv_core::parse_import {

// A number as the pages print it; integers pass through a real first, as they do in the pages.
std::string number_to_text(double value);
// A value converted to text as the pages' String(value) does.
std::string json_value_text(const Json& value);

using Entry = std::pair<const std::string*, const Json*>;
// An object's entries in the pages' property order: array-index keys first in numeric order,
// then the other keys in insertion order.
std::vector<Entry> ordered_entries(const Json& object);
// The number of a key that the pages treat as an array index (ordered first), else nothing.
std::optional<uint64_t> array_index_of(std::string_view key);

enum class Role { front, reading, pos, back, example, note, skip };

struct Alias {
  std::string_view name;
  Role role;
};
// Every known column name, lower-case, grouped by role; within a role the first name present
// in a JSON object wins, so the order is part of the rule.
std::span<const Alias> header_aliases();
// The role of a column or field name, after the loose forms ("Word (JP)", "释义：", "例句1",
// "英文释义") are reduced to a known name; nothing for an unknown name.
std::optional<Role> column_role(std::string_view name);
// Whether a row of cell texts names columns rather than holding a card.
bool detect_header(const std::vector<std::string>& cells);

using ParsedCard = CardDraft;

inline constexpr size_t kMaxCardsPerImport = 50000;

struct ParseResult {
  std::vector<ParsedCard> cards;
  std::string format = "json";
  std::optional<std::string> delimiter;
  size_t duplicates = 0;
  // The card limit stopped the walk; later input was never examined.
  bool truncated = false;
  std::string deck_name;
};

// A card as read from the input, before clean-up; the accent is still raw text.
struct RawCard {
  std::string front;
  std::string reading;
  std::string back;
  std::string example;
  std::string note;
  std::string accent;
};

// One element of a card list; nothing for null and booleans.
std::optional<RawCard> card_from_object(const Json& item);
// Clean-up, reading split, accent and caps; nothing when the card ends without a front.
std::optional<ParsedCard> normalize_card(RawCard raw);
// Never fails: input without cards gives an empty list.
ParseResult cards_from_json(const Json& value, std::string_view file_name);

// A field value as text: arrays joined with "；", objects' values with a space, null empty.
std::string flatten_value(const Json& value);
// Every double quote doubled; the caller adds the surrounding quotes its format needs.
std::string escape_csv_quotes(std::string_view text);

// One character of CJK ideographs and radicals, kana or Hangul syllables.
const re2::RE2& cjk_regex();
// A line feed with the white space around it; the workbook reader folds each into one space.
const re2::RE2& line_break_regex();

}  // namespace zv_core::parse_import
