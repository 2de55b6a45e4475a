#include "base/aside.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace zv_core::aside {

bool destroy_elsewhere(std::function<void()> destroy) {
  try {
    std::thread([destroy = std::move(destroy)] {
      pthread_setname_np(pthread_self(), "free-aside");
      destroy();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace zv_core::aside
