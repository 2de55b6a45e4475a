#pragma once
// Saving looked-up words: a starred word becomes a card in the book's own word deck, made on
// first use and named after the book; the deck's fronts are the words the pages tint as saved.

#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::lookup_ai {

// {"ok": true, "added", "term", "deck"}, or {"ok": false} for an empty term.
zv_core::Json save_word(core::CoreState& state, const zv_core::Json& message);

}  // namespace zorvane::lookup_ai

namespace zorvane::lookup {

std::vector<std::string> list_saved_terms(const core::CoreState& state, std::string_view title);

}  // namespace zorvane::lookup
