#include "core/thread.hpp"

#include <pthread.h>

#include "core/loop.hpp"
#include "core/setup.hpp"
#include "core/state.hpp"
#include "display/ports.hpp"
#include "lookup/gateway.hpp"
#include "lookup/ports.hpp"

namespace zorvane::core {

void run_core_thread(lib::CoreStart start) {
  pthread_setname_np(pthread_self(), "core");
  CoreEnvironment environment = system_environment();
  // The pointer and idle probes open their X connection on the thread that calls this.
  environment.desktop = engine::shell_ports(start.app);
  CoreState state(std::move(start.tx), std::move(start.data_folder), std::move(environment));
  state.lookup.ports = lookup::shell_lookup_ports(start.app);
  state.lookup.gateway = ai_gateway::load_config();
  set_up_core(state, start.args);
  run_event_loop(state, std::move(start.rx));
}

}  // namespace zorvane::core
