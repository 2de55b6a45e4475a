#pragma once
// The link to the Touch Bar helper `zv-touchbar`: starts and stops it as the display wants it,
// restarts it after a crash and gives the Touch Bar up for the run when it keeps failing; sends
// it cards as command lines and turns its event lines into the effects an overlay window's
// reports have (exposure, parts in view, items gone, hover card, tap).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/touchbar_state.hpp"
#include "helpers/link.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/vocab/defaults.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::touchbar {

using zv_core::Json;

std::string_view status_text(TouchBarStatus status);

void start_helper(core::CoreState& state);
// Also forgets the cards sent and those flying.
void stop_helper(core::CoreState& state);
// For the rest of the run: the status becomes "failed" and the cards go to the screen.
void give_up(core::CoreState& state, std::string_view reason);

// The "show" command for a card payload; `draw` in [0, 1) picks the colour of `colorMode`
// "random".
Json show_command(const zv_core::defaults::Settings& settings, const Json& card, double draw);
// The helper's language tag for a card's "lang": "ja", "ko", "zh-Hant", "zh-Hans" or none.
std::optional<std::string> language_tag(std::string_view lang);

// True when a "show" line was written.
bool send_card(core::CoreState& state, const Json& card);
bool is_ready(const core::CoreState& state);
// Flying entries whose expected end is not before now.
size_t count_flying_items(const core::CoreState& state);
void send_resume(core::CoreState& state, const std::string& card_id);
// Clears the Touch Bar only when this card is the newest one sent.
void send_clear(core::CoreState& state, const std::string& card_id);
// The value's compact text as one line to the running helper; false without one or when the
// write failed.
bool write_command(core::CoreState& state, const Json& command);

void handle_event_line(core::CoreState& state, uint64_t generation, std::string line);
void on_helper_exit(core::CoreState& state, uint64_t generation);

void clear_flying_items(core::CoreState& state);
void on_item_hover(core::CoreState& state, const std::string& card_id, double screen_x);
void on_item_unhover(core::CoreState& state, const std::string& card_id);
void on_item_tap(core::CoreState& state, const std::string& card_id);

// A string as it is; null or absent: none; anything else its compact JSON text.
std::optional<std::string> value_to_id(const Json* value);
// Whole milliseconds of a number, a numeric text or a truth value; anything that is not a
// positive finite number gives 0, and a number beyond the 64-bit range the largest value.
int64_t ms_from_json(const Json* value);
// now + ms, held at the largest value instead of overflowing.
int64_t add_ms(int64_t now, int64_t ms);

// Writes the text and a line feed; on any failure closes stdin and answers false.
bool write_line(helper::HelperProcess& helper, std::string_view text);

}  // namespace zorvane::touchbar
