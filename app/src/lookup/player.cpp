/*
 * Decides whether the lookup source can be used and passes that answer to whoever asked. A popup
 * request or a manager's question goes to check_player, which answers from the stored status or
 * queues it behind a single ping. The ping runs on its own thread and posts its result to the core
 * thread, where finish_player_ping stores it and answers the whole queue. For a popup, a positive
 * answer opens or fills the window and a negative one puts a note on the band. Starting the player
 * and opening web links also run on threads of their own, so the core thread does not wait for
 * them.
 */
#include "lookup/player.hpp"

#include <system_error>

#include "core/state.hpp"
#include "ipc/replies.hpp"
#include "lookup/http.hpp"
#include "lookup/window.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/base/threads.hpp"

namespace zorvane::lookup {

namespace {

namespace rules = zv_core::lookup;

bool player_source(const core::CoreState& state) {
  return state.settings.lookupSource == "player";
}

bool is_web_link(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

void request_popup(core::CoreState& state, PendingContent content) {
  LookupState& lookup = state.lookup;
  content.request = ++lookup.request_counter;
  // Copied out because `content` is moved away before the check. A newer request replaces the
  // pending content, and the number lets the answer to the older one be recognised and ignored.
  const uint64_t request = content.request;
  lookup.pending = std::move(content);
  check_player(state, false, PopupStatusRequest{request});
}

void check_player(core::CoreState& state, bool fresh, StatusRequest request) {
  LookupState& lookup = state.lookup;
  if (is_quitting(state)) {
    answer_status_request(state, std::move(request), false);
    return;
  }
  // A status 2999 ms old still counts; at 3000 ms a ping is made. Setting status_ms to 0 forces a
  // ping in the same way, and `fresh` skips the stored status altogether.
  if (!fresh && state.clock->epoch_ms() - lookup.status_ms <= kStatusFreshMs) {
    answer_status_request(state, std::move(request), lookup.player_online);
    return;
  }
  lookup.waiting.push_back(std::move(request));
  // Requests that come during a ping share its result, so there is at most one ping under way.
  if (lookup.ping_under_way) return;
  const uint64_t ping = ++lookup.ping_counter;
  lookup.ping_under_way = true;
  lookup.current_ping = ping;
  timers::arm_timer(state.timers, timers::TimerKind::lookup(timers::LookupSub::PingTimeout),
                    kPingTimeoutMs);
  const bool started = zv_core::threads::start_detached(
      "lookup-ping",
      [tx = state.tx, origin = lookup.player_origin, ping, player = player_source(state)] {
        // With the app's own page as source there is nothing to ping: the result is online, but it
        // takes the same path through the thread and the queue.
        const bool online = !player || ping_player(origin);
        tx.post_job(ipc::Job(
            [ping, online](core::CoreState& core) { finish_player_ping(core, ping, online); }));
      });
  // Without a thread no result would be posted, so the ping ends here as offline and the waiting
  // requests get their answer at once.
  if (!started) finish_player_ping(state, ping, false);
}

bool ping_player(const std::string& origin) {
  http::Call call;
  // No proxy is set on the call, so perform goes directly to the origin.
  call.url = origin + "/api/ping";
  call.timeout_ms = kPingRequestMs;
  call.max_redirects = 5;
  const zv_core::Result<http::Response> answered = http::perform(call);
  if (!answered || answered->status < 200 || answered->status > 299) return false;
  const auto parsed = zv_core::json::parse_json(zv_core::text::sanitize_utf8(answered->body));
  if (!parsed || !parsed->is_object()) return false;
  // A good status alone is not enough, since another program may be answering on that port; the
  // body must be an object that names the expected app.
  const Json* app = zv_core::js::member(*parsed, "app");
  return app && app->is_string() && app->get<std::string>() == "quorvel";
}

void finish_player_ping(core::CoreState& state, uint64_t ping, bool online) {
  LookupState& lookup = state.lookup;
  // The ping's job and the timeout can both arrive; the first one ends the ping and the other is
  // ignored. The timer runs 1400 ms against the request's 1200 ms, so a request that times out by
  // itself normally reports first.
  if (!lookup.ping_under_way || lookup.current_ping != ping) return;
  timers::cancel_timer(state.timers, timers::TimerKind::lookup(timers::LookupSub::PingTimeout));
  lookup.status_ms = state.clock->epoch_ms();
  lookup.player_online = online;
  lookup.ping_under_way = false;
  // The queue is taken out and the ping marked as ended before anyone is answered, so a request
  // made while answering starts a new ping and does not disturb this loop.
  std::deque<StatusRequest> waiting = std::move(lookup.waiting);
  lookup.waiting.clear();
  for (StatusRequest& request : waiting)
    answer_status_request(state, std::move(request), online);
}

Json status_answer(const core::CoreState& state, bool online) {
  const bool player = player_source(state);
  Json answer = Json::object();
  answer["ok"] = online;
  answer["source"] = player ? "player" : "ai";
  answer["origin"] = player ? state.lookup.player_origin : state.lookup.own_origin;
  answer["path"] = std::string(player ? rules::kPlayerPath : rules::kOwnPath);
  return answer;
}

void answer_status_request(core::CoreState& state, StatusRequest request, bool online) {
  if (auto* manager = std::get_if<ManagerStatusRequest>(&request)) {
    ipc::send_reply(manager->reply, status_answer(state, online));
    return;
  }
  LookupState& lookup = state.lookup;
  const uint64_t number = std::get<PopupStatusRequest>(request).request;
  // The answer may come late: it counts only if the same content is still pending, the band is
  // still held and the program is not quitting.
  if (!lookup.pending || lookup.pending->request != number || !lookup.band_held ||
      is_quitting(state))
    return;
  if (!online) {
    lookup.pending.reset();
    pin_book_band(state, false, std::string("offline"));
    return;
  }
  open_window(state);
  // A window just opened is not ready yet, so its content waits for the page's "ready" message; a
  // window kept from before is filled now.
  if (lookup.page_ready) show_popup(state);
}

void spawn_open_player(core::CoreState& state, std::optional<ipc::ReplySlot> reply) {
  auto shared_reply = std::make_shared<std::optional<ipc::ReplySlot>>(std::move(reply));
  const bool started = zv_core::threads::start_detached(
      "lookup-open", [tx = state.tx, open = state.desktop.open_uri, shared_reply] {
        // A desktop without an opener is treated as a failed start.
        zv_core::Result<void> opened =
            open ? open(std::string(rules::kStartLink)) : zv_core::Result<void>(zv_core::Error{});
        tx.post_job(ipc::Job([opened = std::move(opened), shared_reply](core::CoreState& core) {
          if (!opened) {
            zv_core::log::line("[lookup] 打不开Quorvel：" + opened.error().message);
            ipc::send_reply(*shared_reply, Json(false));
            return;
          }
          // The stored status was taken before the start, so it is made stale and the next check
          // pings.
          core.lookup.status_ms = 0;
          ipc::send_reply(*shared_reply, Json(true));
        }));
      });
  if (!started) zv_core::log::line("[lookup] 打不开Quorvel：thread");
}

void open_player_job(core::CoreState& state) {
  spawn_open_player(state, std::nullopt);
}

void open_external_link(const UriOpener& open, const std::string& url) {
  if (!open || !is_web_link(url)) return;
  zv_core::threads::start_detached("lookup-link", [open, url] { open(url); });
}

}  // namespace zorvane::lookup
