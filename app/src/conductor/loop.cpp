/*
 * Runs the core's event loop, in which jobs, page requests, timers and file saves take turns. Each
 * pass waits for a message until the nearest deadline, routes what came, then fires due timers,
 * starts due saves and collects finished writes. Jobs run in place, while page requests go by
 * channel prefix to the manager, card, speech or overlay handler. All of them work on the one
 * CoreState, so a slow job or handler holds up everything behind it.
 */
#include "conductor/loop.hpp"

#include <utility>

#include "conductor/timers.hpp"
#include "core/refreshes.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "desktop/labels.hpp"
#include "display/overlay_requests.hpp"
#include "ipc/replies.hpp"
#include "manager/requests.hpp"
#include "speech/requests.hpp"

namespace zorvane::conductor {

using core::CoreState;
using core::DataFile;
using core::Instant;
using core::kDataFiles;

namespace {

constexpr const char* kUnauthorized = "unauthorized sender";

// An empty candidate changes nothing, and an empty earliest takes the first real candidate: from
// none, 8 and 5 the result is 5.
void keep_earlier(std::optional<Instant>& earliest, const std::optional<Instant>& candidate) {
  if (candidate && (!earliest || *candidate < *earliest)) earliest = candidate;
}

}  // namespace

LoopHandlers standard_loop_handlers() {
  return {fire_timer, core::save_data_file};
}

// Empty when no timer is set and no data file has a save deadline.
std::optional<Instant> next_deadline(const CoreState& state) {
  std::optional<Instant> earliest = timers::earliest_deadline(state.timers);
  for (const DataFile file : kDataFiles)
    keep_earlier(earliest, data_store(state, file).deadline);
  return earliest;
}

void run_pass(CoreState& state, ipc::Rx& rx, const LoopHandlers& handlers) {
  if (auto message = state.clock->wait(rx, next_deadline(state))) {
    route_message(state, std::move(*message));
  }
  // Read after the message is handled, so deadlines that passed during the wait or the handling
  // count as due in this pass. Timers and saves are judged against this same instant.
  const Instant now = state.clock->now();
  for (const timers::TimerKind& key : timers::take_due_timers(state.timers, now)) {
    handlers.fire_timer(state, key);
  }
  for (const DataFile file : kDataFiles) {
    if (zv_core::store::is_due(data_store(state, file), now)) handlers.save_file(state, file);
  }
  take_finished_writes(state);
  core::schedule_save_retry(state);
  // Only a changed warning refreshes the tray and pushes state; without the comparison every pass
  // would do both.
  if (const std::string_view warning = core::save_warning(state); warning != state.save_warning) {
    state.save_warning = warning;
    schedule_tray_refresh(state);
    schedule_state_push(state);
  }
}

void run_event_loop(CoreState& state, ipc::Rx rx) {
  write_saves_behind(state);
  const LoopHandlers handlers = standard_loop_handlers();
  for (;;)
    run_pass(state, rx, handlers);
}

// Splits at the first colon only, so the name may hold more of them: "a:b:c" gives prefix "a" and
// name "b:c". The name is a copy and does not depend on the channel string.
ChannelRoute split_channel(std::string_view channel) {
  const size_t colon = channel.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view prefix = channel.substr(0, colon);
  ChannelRoute route;
  route.name = std::string(channel.substr(colon + 1));
  if (prefix == desktop::kManagerChannel) {
    route.prefix = ChannelPrefix::manager;
  } else if (prefix == desktop::kCardChannel) {
    route.prefix = ChannelPrefix::card;
  } else if (prefix == desktop::kSpeechChannel) {
    route.prefix = ChannelPrefix::speech;
  } else if (prefix == desktop::kOverlayChannel) {
    route.prefix = ChannelPrefix::overlay;
  }
  return route;
}

void route_message(CoreState& state, ipc::CoreMsg message) {
  if (auto* job = std::get_if<ipc::Job>(&message)) {
    (*job)(state);
    return;
  }
  route_page_request(state, std::move(std::get<ipc::PageRequest>(message)));
}

// The card, speech and overlay pages never wait for an answer: a slot that came with their
// request is released, which the page sees as "应用正在退出".
void route_page_request(CoreState& state, ipc::PageRequest request) {
  ChannelRoute route = split_channel(request.channel);
  switch (route.prefix) {
    case ChannelPrefix::manager:
      // The reply slot moves along with the request, so answering is up to the manager's handler
      // from here on.
      manager::handle_manager_request(state, route.name, std::move(request.args),
                                      std::move(request.reply));
      return;
    case ChannelPrefix::card:
      request.reply.reset();
      overlay::handle_card_channel(state, route.name, request.args);
      return;
    case ChannelPrefix::speech:
      request.reply.reset();
      speech::handle_speech_channel(state, route.name, request.args);
      return;
    case ChannelPrefix::overlay:
      request.reply.reset();
      overlay::handle_overlay_channel(state, request.label, route.name, request.args);
      return;
    case ChannelPrefix::unknown:
      ipc::reply_error(request.reply, kUnauthorized);
      return;
  }
}

}  // namespace zorvane::conductor
