/*
 * Saves before asking the main thread to exit; the quitting flag turns a repeated quit into a
 * no-op.
 */
#include "core_quit.hpp"

#include "core_saves.hpp"
#include "core_state.hpp"
#include "mac.hpp"
#include "shell.hpp"

namespace zorvane::core {

void quit_app(CoreState& state) {
  if (state.quitting) return;
  state.quitting = true;
  state.cycle.quitting = true;
  save_all(state);
  if (std::shared_ptr<shell::App> app = state.app) {
    mac::post_to_main_thread(app->queue(), [app] { app->request_exit(0); });
  }
}

void save_all_on_exit(CoreState& state, std::promise<void> done) {
  save_all(state);
  // Set only after the save returns, since it releases the waiting shell.
  done.set_value();
}

}  // namespace zorvane::core
