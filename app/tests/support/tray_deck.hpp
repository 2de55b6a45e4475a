#pragma once
// A deck as the tray's menu lists it, for tests that build the tray's inputs by hand.

#include <cstddef>
#include <string>

#include "zv_core/vocab/library_ops.hpp"

namespace zorvane::testing {

inline zv_core::library::DeckSummary tray_deck(std::string id, std::string name, bool enabled,
                                               size_t total) {
  zv_core::library::DeckSummary deck;
  deck.id = std::move(id);
  deck.name = std::move(name);
  deck.enabled = enabled;
  deck.total = total;
  return deck;
}

}  // namespace zorvane::testing
