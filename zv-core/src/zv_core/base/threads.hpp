#pragma once
// Work that must not hold up the thread asking for it (a dialog waiting for the user, a large
// file, a network call) runs on a thread of its own that nobody joins. The thread carries a name
// from before it is let go, so the system's tools and the logs tell the program's threads apart.
// A thread that cannot start (the system is out of threads) is reported, never thrown: each
// caller has its own way to answer without one.

#include <pthread.h>

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace zv_core::threads {

// The system keeps 15 bytes of a thread's name: a longer name is cut.
inline void name_thread(pthread_t thread, std::string_view name) {
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(thread, cut.c_str());
}

// Runs `body` on a new thread named `name`; false, with `body` not run, when no thread could
// be started.
template <class Body>
bool start_detached(std::string_view name, Body body) {
  try {
    std::thread thread(std::move(body));
    name_thread(thread.native_handle(), name);
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace zv_core::threads
