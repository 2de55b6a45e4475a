#pragma once
// What happens when a flying card really appears: its progress and today's count, a deferred
// save, the "tick" to the manager, the automatic speech of its parts, and the bookkeeping of
// the last card that the pacing waits on. Also marking a card familiar (card window, familiar
// shortcut with its undo) and scheduling the iCloud Drive copy after library changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/requests.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/vocab/defaults.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::engine {

using zv_core::Json;

// Within this time the same card reported by the overlay and the Touch Bar counts once.
inline constexpr int64_t kSameShowingMs = 3000;
inline constexpr int64_t kTickPushGapMs = 1501;
// The familiar shortcut marks the last card shown only this soon after it was shown.
inline constexpr int64_t kFamiliarShortcutWindowMs = 60'000;
inline constexpr size_t kNoticeLabelCap = 24;

void record_card_shown(core::CoreState& state, const std::string& id, bool from_touchbar);
// `part` is "word", "back", "example", or "cue" for the cue line spoken before a card.
void on_card_part_shown(core::CoreState& state, bool from_touchbar, const std::string& id,
                        const std::string& part);
// True when the card's state changed.
bool mark_card_familiar(core::CoreState& state, const std::string& id);
// The familiar shortcut's action: marks the card shown last, or takes back its own last mark.
void familiar_shortcut(core::CoreState& state);

Json build_today_json(int64_t shown, int64_t familiar);
std::optional<speech::SpeechCard> find_card_for_speech(const core::CoreState& state,
                                                       const std::string& id);

// The automatic speech when a part of a card comes into view, with the card's appear parts
// (none when no deck holds it); nothing to speak for that part.
std::optional<speech::SpeechRequest> automatic_speech(
    const zv_core::defaults::Settings& settings, const std::string& part,
    const std::optional<std::vector<std::string>>& parts);
// Nothing is requested for a card no deck holds.
void request_card_speech(core::CoreState& state, const std::string& id,
                         speech::SpeechRequest request);

// The front as the notices show it: at most 24 UTF-16 code units, else cut with "…".
std::string notice_label(const std::string& front);

// An item left the overlay windows or the Touch Bar; without an id, every item of that source.
void on_item_gone(core::CoreState& state, const std::optional<std::string>& card_id,
                  bool from_touchbar);

}  // namespace zorvane::engine
