#pragma once
// The rows of a deck as the manager's card list takes them: each card's texts with its progress
// numbers. A deck may hold a hundred thousand cards, so the rows are written straight from the
// deck and its progress into the answer, in the ASCII form the page's hand-over takes, with no
// tree of values, no row copy and no allocation per row.

#include <span>

#include "desktop/page_reply.hpp"
#include "zv_core/vocab/library.hpp"

namespace zorvane::manager {

// [{"id", "front", "reading", "back", "example", "note", "accent" when set, "state", "seen",
// "last", "stage", "due", "returning"}, ...]
void write_card_rows(const zv_core::library::Library& library,
                     std::span<const zv_core::library::Card> cards, shell::ReplyText& text);
// The progress numbers alone, for rows the page already holds: [{"id", "state", "seen", "last",
// "stage", "due", "returning"}, ...], one per id, zeros for a card without progress.
void write_progress_rows(const zv_core::library::Library& library, std::span<const std::string> ids,
                         shell::ReplyText& text);

}  // namespace zorvane::manager
