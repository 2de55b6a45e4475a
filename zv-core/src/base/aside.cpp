/*
 * Runs a given destroy function on a detached thread, not the caller's.
 */
#include "base/aside.hpp"

#include "base/threads.hpp"

namespace zv_core::aside {

bool destroy_elsewhere(std::function<void()> destroy) {
  return threads::start_detached("free-aside", std::move(destroy));
}

}  // namespace zv_core::aside
