/*
 * Passes the destroy callback to a detached thread and returns whether it started.
 */
#include "zv_core/base/aside.hpp"

#include "zv_core/base/threads.hpp"

namespace zv_core::aside {

bool destroy_elsewhere(std::function<void()> destroy) {
  return threads::start_detached("free-aside", std::move(destroy));
}

}  // namespace zv_core::aside
