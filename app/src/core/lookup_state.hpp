#pragma once
// The lookup popup's part of the core state: its window and page, the popup on screen, what
// waits to be shown, where it goes, and what is known of the external player.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "desktop/context.hpp"
#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/lookup/gateway_rules.hpp"
#include "zv_core/lookup/lookup.hpp"

namespace zorvane::lookup {

using zv_core::Json;

// What the popup shows next, filled by the reader control while the band is held.
struct PendingContent {
  std::string key;
  Json content = Json::object();  // book {id, title}, lang, text, context
  uint64_t request = 0;
  double band_top = 0;
  double band_bottom = 0;
  zv_core::lookup::Area area;  // the band window's frame
  double cursor_x = 0;
};

// A question for the player's status: the manager's (with its reply, if it wants one) or the
// popup's (by its request number).
struct ManagerStatusRequest {
  std::optional<ipc::ReplySlot> reply;
};
struct PopupStatusRequest {
  uint64_t request = 0;
};
using StatusRequest = std::variant<ManagerStatusRequest, PopupStatusRequest>;

struct LookupState {
  std::string player_origin{zv_core::lookup::kPlayerOrigin};
  // The application's own origin as the shell serves the pages.
  std::string own_origin = std::string(shell::kScheme) + "://" + std::string(shell::kHost);
  zv_core::ai_gateway::GatewayConfig gateway;
  uint64_t load_timeout_ms = 6000;
  uint64_t idle_close_ms = 120000;

  bool window_open = false;
  uint64_t window_id = 0;
  uint64_t window_counter = 0;
  bool window_for_player = false;
  bool load_started = false;
  bool page_ready = false;
  bool shown = false;
  bool busy = false;
  bool band_held = false;
  bool dismissed = false;
  bool quitting = false;
  uint64_t request_counter = 0;
  std::optional<PendingContent> pending;
  std::string shown_key;
  std::optional<zv_core::lookup::Placement> placement;
  int64_t cursor_away_since = 0;
  uint64_t expected_closes = 0;

  int64_t status_ms = 0;  // 0: unknown, the next status question pings
  bool player_online = false;
  bool ping_under_way = false;
  uint64_t current_ping = 0;
  uint64_t ping_counter = 0;
  std::deque<StatusRequest> waiting;
};

}  // namespace zorvane::lookup
