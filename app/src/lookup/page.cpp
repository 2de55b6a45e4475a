/*
 * Receives the lookup page's messages on the core thread and sends answers back to it. A message
 * is handled only while the window is open and its address is that of the page the setting
 * selects; reader_message then checks its form. "explain" and "save" are answered under the
 * message's id, while the other types change the popup's state through act. Explanations arrive
 * later from a worker, so they carry the window's id and are dropped if that window is no longer
 * the open one.
 */
#include "lookup/page.hpp"

#include "core/state.hpp"
#include "lookup/explain_jobs.hpp"
#include "lookup/saved_words.hpp"
#include "lookup/window.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/lookup/lookup.hpp"

namespace zorvane::lookup {

namespace {

namespace rules = zv_core::lookup;

bool player_page(const core::CoreState& state) {
  return state.settings.lookupSource == "player";
}

void act(core::CoreState& state, const Json& message) {
  LookupState& lookup = state.lookup;
  const std::string type = message["type"].get<std::string>();
  if (type == "ready") {
    // Set before show_popup, which does nothing while the page is not ready. Content that was
    // waiting for the page is sent now.
    lookup.page_ready = true;
    timers::cancel_timer(state.timers,
                         timers::TimerKind::lookup(timers::LookupSub::PageLoadTimeout));
    show_popup(state);
  } else if (type == "close") {
    hide_popup(state, true);
  } else if (type == "down") {
    // Stores a fresh "offline" status, so that checks in the next 2999 ms are answered without a
    // ping.
    lookup.status_ms = state.clock->epoch_ms();
    lookup.player_online = false;
  } else if (type == "up") {
    // A time of 0 makes the stored status stale, so the next check pings instead of relying on it.
    lookup.status_ms = 0;
  } else if (type == "size") {
    // The page reports its height after laying out the content; the first report is what makes the
    // window visible.
    place_popup(state, message["height"].get<double>());
  } else if (type == "busy") {
    lookup.busy = message["busy"].get<bool>();
  }
}

}  // namespace

void post_page_message(const ipc::Tx& tx, std::string url, Json msg) {
  tx.post_job(ipc::Job([url = std::move(url), msg = std::move(msg)](core::CoreState& state) {
    handle_page_message(state, url, msg);
  }));
}

bool is_current_page(const core::CoreState& state, const std::string& url) {
  return player_page(state)
             ? rules::is_lookup_page(state.lookup.player_origin, url, rules::kPlayerPath)
             : rules::is_lookup_page(state.lookup.own_origin, url, rules::kOwnPath);
}

void handle_page_message(core::CoreState& state, const std::string& url, const Json& msg) {
  if (!state.lookup.window_open || !is_current_page(state, url)) return;
  const auto message = rules::reader_message(msg);
  if (!message) return;
  const std::string type = (*message)["type"].get<std::string>();
  if (type == "explain" || type == "save") {
    // These two types belong to the app's own page; from the player's page they are dropped
    // without an answer.
    if (player_page(state)) return;
    const std::string id = (*message)["id"].get<std::string>();
    const Json& data = (*message)["data"];
    if (type == "explain") {
      lookup_ai::start_popup_explain(state, data, PopupTarget{state.lookup.window_id, id});
    } else {
      // Saving finishes here on the core thread, so its answer goes out at once; an explanation is
      // delivered later by send_explained.
      post_to_page(state, build_page_message("saved", id, lookup_ai::save_word(state, data)));
    }
    return;
  }
  act(state, *message);
}

void post_to_page(core::CoreState& state, const Json& message) {
  LookupState& lookup = state.lookup;
  // Both are needed: the state may still say open when the shell has already lost the window.
  if (!lookup.window_open || !state.desktop.has_window ||
      !state.desktop.has_window(desktop::kLookupLabel))
    return;
  if (state.desktop.post_to_lookup) state.desktop.post_to_lookup(desktop::kLookupLabel, message);
}

Json build_page_message(const std::string& type, const std::string& id, const Json& answer) {
  Json message = Json::object();
  message["type"] = type;
  message["id"] = id;
  if (answer.is_object()) {
    for (const auto& [key, value] : answer.items())
      message[key] = value;
  }
  return message;
}

void send_explained(core::CoreState& state, const PopupTarget& target, const Json& answer) {
  // Window ids grow with each window built, so an answer meant for window 3 is dropped when window
  // 4 is open.
  if (!state.lookup.window_open || state.lookup.window_id != target.window_id) return;
  post_to_page(state, build_page_message("explained", target.message_id, answer));
}

ipc::Job deliver_explained(PopupTarget target, Json answer) {
  return ipc::Job([target = std::move(target), answer = std::move(answer)](core::CoreState& state) {
    send_explained(state, target, answer);
  });
}

}  // namespace zorvane::lookup
