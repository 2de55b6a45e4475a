#pragma once
// conductor/: the core thread's conductor, above every subsystem and the one folder that calls
// all of them: the loop and the timers' dispatch, the set-up, quit and restart, settings changes
// and the cards following the reading, system notices, closed windows and ended pages handed to
// their subsystem, and what each named action does. A subsystem calls those below it directly
// (the manager the ones beneath it, the flying cards the reader and speech, the reader the lookup
// popup and speech, the audio watcher speech) and reaches the conductor, and any subsystem above
// its own, only through the calls the conductor connects (core/conductor_calls.hpp). It stands on
// manager/ and everything below.
//
// The core loop: one message per wake, then every due timer, then every due save, then the
// outcomes of the writes that have ended. The thread sleeps only in the channel wait, until the
// earliest deadline of the timers and saves.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/saves.hpp"
#include "core/timer_table.hpp"
#include "ipc/channel.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::conductor {

// What a pass does with due timers and due files; tests record them instead.
struct LoopHandlers {
  std::function<void(core::CoreState&, const timers::TimerKind&)> fire_timer;
  std::function<void(core::CoreState&, core::DataFile)> save_file;
};
LoopHandlers standard_loop_handlers();

// The earliest of the timers and the save deadlines of the four data files.
std::optional<core::Instant> next_deadline(const core::CoreState& state);
void run_pass(core::CoreState& state, ipc::Rx& rx, const LoopHandlers& handlers);
// Never returns: the state holds a sender, so the channel cannot close under it.
[[noreturn]] void run_event_loop(core::CoreState& state, ipc::Rx rx);

enum class ChannelPrefix { manager, card, speech, overlay, unknown };
struct ChannelRoute {
  ChannelPrefix prefix = ChannelPrefix::unknown;
  std::string name;
};
// The prefix is the whole text before the first ":"; a channel without ":" has no known prefix.
ChannelRoute split_channel(std::string_view channel);

void route_message(core::CoreState& state, ipc::CoreMsg message);
void route_page_request(core::CoreState& state, ipc::PageRequest request);

}  // namespace zorvane::conductor
