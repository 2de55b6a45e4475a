#pragma once
// The link to the Touch Bar helper `zv-touchbar`. Its process handling (start, stop with the
// "quit" command, restart, crash rule, giving up) is here; the card commands and the helper's
// events are still to be written.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "helper_link.hpp"
#include "json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::touchbar {

inline constexpr const char* kHelperName = "zv-touchbar";

enum class TouchBarStatus { ok, esc, none, missing, failed };
std::string_view status_text(TouchBarStatus status);

struct TouchBarLink {
  TouchBarStatus status = TouchBarStatus::none;
  helper::HelperLink helper = helper::make_link(kHelperName, timers::Kind::TouchBarHelper);
  bool wanted = false;
  bool stopped_for_good = false;
  bool ready = false;
  // Cards flying on the Touch Bar: id → expected end of the flight (epoch ms).
  std::unordered_map<std::string, int64_t> flying;
};

// The helper reported "ready" since its last start.
bool is_ready(const core::CoreState& state);
// Not written yet: the card is refused (false).
bool send_card(core::CoreState& state, const zv_core::Json& payload);
// Not written yet: nothing is cleared.
void send_clear(core::CoreState& state, const std::string& card_id);

void start_helper(core::CoreState& state);
void stop_helper(core::CoreState& state);
void give_up(core::CoreState& state, std::string_view reason);
// Not written yet: event lines are ignored.
void handle_event_line(core::CoreState& state, uint64_t generation, std::string line);
void on_helper_exit(core::CoreState& state, uint64_t generation);

}  // namespace zorvane::touchbar
