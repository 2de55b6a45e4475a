#pragma once
// The messages of the overlay pages and of the card page, decoded from their JSON arguments
// into plain values at the edge. A message whose arguments do not have the expected shape
// decodes to nothing, and the channel drops it as it always has: without an answer or a log.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/overlay_state.hpp"
#include "display/card_window.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::overlay {

// The overlay channel ("overlay:…"); the "book-…" names go to the band's own decoder.
struct OverlayReady {};
struct CardShown {
  std::string id;
};
struct CardGone {
  std::string id;
};
// A part of a card ("word", "back" or "example") came into view.
struct CardPartShown {
  std::string id;
  std::string part;
};
struct CardSpeakAsked {
  std::string id;
};
// A flying card under the pointer: the card as the page has it, its box and the pointer's x.
struct HoverStart {
  std::string card_id;
  Json card;
  HoverAnchor anchor;
  double x = 0;
};
struct HoverEnd {};

using OverlayMessage = std::variant<OverlayReady, CardShown, CardGone, CardPartShown,
                                    CardSpeakAsked, HoverStart, HoverEnd>;

std::optional<OverlayMessage> decode_overlay_message(const std::string& name,
                                                     const std::vector<Json>& args);
// {"card": {"id": string, …}, "anchor": {"left", "top", "right", "bottom"}, "x"}, all numbers.
std::optional<HoverStart> decode_hover_start(const Json& payload);

// The card channel ("card:…"). Every message but "ready" carries the hover card's token.
struct CardReady {};
struct CardSized {
  uint64_t token = 0;
  CardSize size;
};
struct CardMarkedFamiliar {
  uint64_t token = 0;
};
struct CardSpeakPressed {
  uint64_t token = 0;
};

using CardMessage = std::variant<CardReady, CardSized, CardMarkedFamiliar, CardSpeakPressed>;

std::optional<CardMessage> decode_card_message(const std::string& name,
                                               const std::vector<Json>& args);
// A token as the card page echoes it: a whole number of at least 0.
std::optional<uint64_t> read_token(const Json& argument);

}  // namespace zorvane::overlay
