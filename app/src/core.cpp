/*
 * Names its thread, builds the core state there, and gives the channel's receiving end to the loop
 * once set-up is done.
 */
#include "core.hpp"

#include <pthread.h>

#include "core_loop.hpp"
#include "core_setup.hpp"
#include "core_state.hpp"

namespace zorvane::core {

void run_core_thread(CoreStart start) {
  pthread_setname_np(pthread_self(), "core");
  CoreState state(std::move(start.tx), std::move(start.data_folder), system_environment());
  set_up_core(state, start.args);
  run_event_loop(state, std::move(start.rx));
}

}  // namespace zorvane::core
