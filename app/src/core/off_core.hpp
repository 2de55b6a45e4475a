#pragma once
// Work too long for the core thread (reading and parsing large files) runs on a thread of its
// own; its result comes back to the core as a job, so the core keeps answering meanwhile.

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "core/state.hpp"
#include "ipc/channel.hpp"

namespace zorvane::core {

// Runs `work` on a new thread named `name` and then `done` (the core state, the result) on the
// core thread. When no thread can be started, both run here and now.
template <class Work, class Done>
void run_off_core(CoreState& state, const char* name, Work work, Done done) {
  try {
    std::thread([tx = state.tx, name, work, done]() mutable {
      pthread_setname_np(pthread_self(), name);
      tx.post_job(ipc::Job([result = work(), done = std::move(done)](CoreState& core) mutable {
        done(core, std::move(result));
      }));
    }).detach();
  } catch (const std::system_error&) {
    done(state, work());
  }
}

}  // namespace zorvane::core
