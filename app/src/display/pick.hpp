#pragma once
// Picking the next flying card and sending it to the display. The rule is the page scheduler's
// `pick`, constant for constant: familiar cards stay away until they come back, new cards enter
// a pool of limited size, cards fresh in the pool weigh more, the last few cards shown are kept
// out.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/vocab/defaults.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/scheduler.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::engine {

using zv_core::Json;

inline constexpr double kFamiliarChance = 0.1;

// Each call gives the next real in [0, 1).
using Draw = std::function<double()>;

struct Pick {
  std::optional<zv_core::scheduler::Candidate> chosen;  // none: nothing may be shown
  bool progress_changed = false;                        // a revival or a new card entering the pool
};

// Revives due familiar cards, lets new cards into the pool, chooses, and appends the choice to
// `recent` (oldest dropped beyond `recent_limit`).
Pick pick_card(zv_core::library::Library& library, const zv_core::defaults::Settings& settings,
               std::vector<std::string>& recent, size_t recent_limit, double now, const Draw& draw);

// Candidate weights: 3 for a card fresh in the pool, falling to 1 after 8 showings.
double pool_weight(const zv_core::library::CardProgress* entry);
// The first index after whose weight the draw times the total falls below 0; the last when
// rounding leaves none; a uniform choice when the total is not positive.
size_t choose_weighted(std::span<const double> weights, double draw);

// The "overlay:spawn" payload; without an accent the key is left out and "returning" moves up
// into its place.
Json card_payload(const zv_core::library::Library& library, const zv_core::library::Deck& deck,
                  const zv_core::library::Card& card);

// "ok" (sent), "busy" (no target can take a card now) or "empty" (nothing may be shown).
std::string spawn_next_card(core::CoreState& state);

}  // namespace zorvane::engine
