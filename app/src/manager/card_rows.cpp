/*
 * Writes deck rows as JSON text straight into the reply's buffer. For each row the list writer
 * reserves an upper bound of characters, lets the row writer fill them through a moving pointer
 * and reports the end it reached. The room functions must therefore count at least what the row
 * functions write. Full rows and progress-only rows share one tail, which also closes the object.
 */
#include "manager/card_rows.hpp"

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/library_ops.hpp"

namespace zorvane::manager {

namespace {

namespace lib = zv_core::library;
namespace json = zv_core::json;

// Room for a row beyond what its texts may become: the keys, quotes and punctuation, the state and
// four numbers.
constexpr size_t kRowFixedRoom = 256 + 4 * zv_core::js::kNumberChars;

// Returns the place just past the copy. The length is not checked here, so the room the caller
// reserved must already cover it.
char* literal_chars(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// `separator` ('{' or ','), then "key":
char* key_chars(char* at, char separator, std::string_view key) {
  *at++ = separator;
  *at++ = '"';
  at = literal_chars(at, key);
  *at++ = '"';
  *at++ = ':';
  return at;
}

// Escaping can make a text longer, so the room follows the worst case for the card's text size.
size_t row_room(const lib::Card& card) {
  return kRowFixedRoom + json::ascii_string_room(card.text_size());
}

// ,"state":…,"returning":…}
char* progress_chars(char* at, const lib::RowProgress& row) {
  // Begins with a comma, so the caller must already have opened the object and written a member.
  at = key_chars(at, ',', "state");
  // to_chars adds no closing null; its end pointer is where the next key starts.
  at = std::to_chars(at, at + zv_core::js::kNumberChars, row.state).ptr;
  for (const auto& [key, value] : {std::pair<std::string_view, double>{"seen", row.seen},
                                   {"last", row.last},
                                   {"stage", row.stage},
                                   {"due", row.due}}) {
    at = json::number_chars(key_chars(at, ',', key), value);
  }
  return literal_chars(at, row.returning ? R"(,"returning":true})" : R"(,"returning":false})");
}

char* row_chars(char* at, const lib::Card& card, const lib::RowProgress& row) {
  // The brace goes before the first key only; every later key gets a comma.
  char separator = '{';
  for (const auto& [key, field] : lib::kCardTextMembers) {
    at = json::ascii_string_chars(key_chars(at, separator, key), card.text(field));
    separator = ',';
  }
  if (const auto accent = card.accent())
    at = json::ascii_string_chars(key_chars(at, ',', "accent"), *accent);
  return progress_chars(at, row);
}

// Writes `[`, each item's characters (at most `room(item)` of them) with commas between, `]`.
template <typename Item, typename Room, typename Chars>
void write_list(std::span<const Item> items, shell::ReplyText& text, Room room, Chars chars) {
  text.piece_done(literal_chars(text.room(1), "["));
  for (size_t i = 0; i < items.size(); ++i) {
    // One character more than the item's room, for the comma: items a and b go out as the pieces
    // "[", "a", ",b" and "]".
    char* at = text.room(room(items[i]) + 1);
    if (i > 0) *at++ = ',';
    text.piece_done(chars(at, items[i]));
  }
  text.piece_done(literal_chars(text.room(1), "]"));
}

}  // namespace

void write_card_rows(const lib::Library& library, std::span<const lib::Card> cards,
                     shell::ReplyText& text) {
  write_list(cards, text, row_room, [&](char* at, const lib::Card& card) {
    return row_chars(at, card, lib::row_progress(library, card.id()));
  });
}

void write_progress_rows(const lib::Library& library, std::span<const std::string> ids,
                         shell::ReplyText& text) {
  const auto room = [](const std::string& id) {
    return kRowFixedRoom + json::ascii_string_room(id.size());
  };
  write_list(ids, text, room, [&](char* at, const std::string& id) {
    at = json::ascii_string_chars(key_chars(at, '{', "id"), id);
    return progress_chars(at, lib::row_progress(library, id));
  });
}

}  // namespace zorvane::manager
