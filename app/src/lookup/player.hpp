#pragma once
// The external lookup player: whether it answers on the loopback, the status questions of the
// popup and the manager, starting it through its start link, and opening a page's web links.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/lookup_state.hpp"
#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::lookup {

inline constexpr int64_t kStatusFreshMs = 2999;
inline constexpr uint32_t kPingRequestMs = 1200;
inline constexpr uint64_t kPingTimeoutMs = 1400;

using UriOpener = std::function<zv_core::Result<void>(const std::string& uri)>;

// The reader control's way in while the band is held: stores the content as the next request
// and asks for the player's status, which opens or shows the popup.
void request_popup(core::CoreState& state, PendingContent content);

void check_player(core::CoreState& state, bool fresh, StatusRequest request);
// GETs origin + "/api/ping" within 1.2 s: online when the answer names the app "quorvel".
bool ping_player(const std::string& origin);
void finish_player_ping(core::CoreState& state, uint64_t ping, bool online);
void answer_status_request(core::CoreState& state, StatusRequest request, bool online);
// {"ok", "source", "origin", "path"} for the manager's lookupStatus.
Json status_answer(const core::CoreState& state, bool online);

// Starts the player on the thread "lookup-open"; the reply (if any) gets whether it started.
void spawn_open_player(core::CoreState& state, std::optional<ipc::ReplySlot> reply);
void open_player_job(core::CoreState& state);
// Opens an http or https link with the desktop's browser; other schemes are ignored.
void open_external_link(const UriOpener& open, const std::string& url);

}  // namespace zorvane::lookup
