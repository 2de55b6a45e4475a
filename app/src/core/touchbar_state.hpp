#pragma once
// The Touch Bar link's part of the core state: its status, the helper, and the cards sent to it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/link_state.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::touchbar {

using zv_core::Json;

inline constexpr const char* kHelperName = "zv-touchbar";
inline constexpr size_t kRecentCardLimit = 8;

enum class TouchBarStatus { ok, esc, none, missing, failed };

// A card sent with "show", kept so a hover on the Touch Bar can open its detail card.
struct RecentCard {
  std::string id;
  Json card;
};

struct TouchBarLink {
  TouchBarStatus status = TouchBarStatus::none;
  // The running helper, the helpers being stopped, the generation and the crash times.
  helper::HelperLink helper = {.name = kHelperName, .timer_kind = timers::Kind::TouchBarHelper};
  std::vector<RecentCard> recent_cards;  // oldest first, no id twice
  // Card id → expected end in epoch ms; the largest value while the card is hovered.
  std::map<std::string, int64_t> flying;
  int64_t busy_until = 0;  // epoch ms; no card is sent before it
  bool wanted = false;
  bool stopped_for_good = false;
  bool ready = false;
};

}  // namespace zorvane::touchbar
