/*
 * Runs the core on one thread: it gathers the environment, builds the state, fills in the
 * callbacks that subsystems call, then hands over to set-up and the event loop. The state is a
 * local of the thread function and is passed on by reference. Both sets of callbacks are filled in
 * before set-up, so code that set-up reaches can already use them.
 */
#include "conductor/thread.hpp"

#include <pthread.h>

#include "conductor/actions.hpp"
#include "conductor/calls.hpp"
#include "conductor/loop.hpp"
#include "conductor/setup.hpp"
#include "core/state.hpp"
#include "lookup/player.hpp"
#include "speech/requests.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

// The reader speaks its segments through the speech policy and offers a held band's sentence
// to the lookup popup.
void connect_reader(CoreState& state) {
  // The speech policy answers with the state and a Json value, but the reader's callback takes the
  // answer alone, so the inner lambda drops the state. It owns the moved callback, which stays
  // valid however late the answer comes.
  state.reader_control.speak_segment = [](CoreState& target, const std::string& text,
                                          const std::string& lang, books::SegmentSpeechDone done) {
    speech::speak_book_item(
        target, text, lang,
        [done = std::move(done)](CoreState&, const zv_core::Json& answer) { done(answer); });
  };
  state.reader_control.offer_lookup = [](CoreState& target, books::BandHoldContent held) {
    lookup::PendingContent content;
    content.key = std::move(held.key);
    content.content = std::move(held.content);
    content.band_top = held.band_top;
    content.band_bottom = held.band_bottom;
    content.area = {held.band_frame.x, held.band_frame.y, held.band_frame.width,
                    held.band_frame.height};
    content.cursor_x = held.cursor_x;
    lookup::request_popup(target, std::move(content));
  };
}

}  // namespace

void connect_conductor_calls(CoreState& state) {
  // These are plain function pointers that start out null, so nothing may call through the table
  // before this has run.
  core::ConductorCalls& calls = state.conductor;
  calls.update_settings = update_settings;
  calls.set_enabled = set_enabled;
  calls.snooze = snooze;
  calls.follow_reading = follow_reading;
  calls.show_notice = show_notice;
  calls.refresh_after_change = refresh_after_change;
  calls.post_restart = post_restart;
  calls.run_action_by_id = run_action_by_id;
  calls.run_named_action = run_named_action;
}

void run_core_thread(CoreStart start) {
  pthread_setname_np(pthread_self(), "core");
  core::CoreEnvironment environment = core::system_environment();
  // The pointer and idle probes open their X connection on the thread that calls this.
  environment.desktop = start.make_desktop();
  // Members are moved out of start one at a time; args and rx are untouched here and remain usable
  // below.
  CoreState state(std::move(start.tx), std::move(start.data_folder), std::move(environment));
  state.lookup.gateway = std::move(start.gateway);
  state.folder_lock = std::move(start.folder_lock);
  connect_reader(state);
  connect_conductor_calls(state);
  set_up_core(state, start.args);
  run_event_loop(state, std::move(start.rx));
}

}  // namespace zorvane::conductor
