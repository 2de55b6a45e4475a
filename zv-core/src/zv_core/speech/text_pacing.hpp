#pragma once
// The two speech rules the pacing of flying cards relies on: which parts of a card are spoken
// as they come into view, and whether the next card may start while speech or the last card
// is still under way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zv_core/vocab/defaults.hpp"

namespace zv_core::speech_text {

// What the rule needs of the card sent last.
struct SentCard {
  int64_t sent_ms = 0;
  bool shown = false;
  bool gone = false;
  bool parts_waiting = false;  // parts still to be spoken as they come into view
};

// A card sent this recently and not yet reported shown still counts as arriving.
inline constexpr int64_t kUnconfirmedMs = 1500;

bool may_show_next_card(const defaults::Settings& settings, int64_t now_ms, uint64_t flying,
                        bool speech_idle, const std::optional<SentCard>& last);

// In speaking order: "word" always, then "back" and "example" when the settings and the card
// let them come into view and be spoken.
std::vector<std::string> appear_parts(const defaults::Settings& settings, bool has_back,
                                      bool has_example);

}  // namespace zv_core::speech_text
