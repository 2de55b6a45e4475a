#include "conductor/thread.hpp"

#include <pthread.h>

#include "conductor/loop.hpp"
#include "conductor/setup.hpp"
#include "core/state.hpp"
#include "lookup/gateway.hpp"
#include "lookup/player.hpp"
#include "speech/requests.hpp"

namespace zorvane::conductor {

using core::CoreState;

namespace {

// The reader speaks its segments through the speech policy and offers a held band's sentence
// to the lookup popup.
void connect_reader(CoreState& state) {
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

void run_core_thread(ipc::CoreStart start) {
  pthread_setname_np(pthread_self(), "core");
  core::CoreEnvironment environment = core::system_environment();
  // The pointer and idle probes open their X connection on the thread that calls this.
  environment.desktop = start.make_desktop();
  CoreState state(std::move(start.tx), std::move(start.data_folder), std::move(environment));
  state.lookup.gateway = ai_gateway::load_config();
  connect_reader(state);
  set_up_core(state, start.args);
  run_event_loop(state, std::move(start.rx));
}

}  // namespace zorvane::conductor
