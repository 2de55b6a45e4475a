#include "core/clock.hpp"

#include "zv_core/base/js.hpp"

namespace zorvane::core {

Instant SystemClock::now() const {
  return zv_core::store::Clock::now();
}

int64_t SystemClock::epoch_ms() const {
  return zv_core::js::now_ms();
}

std::optional<ipc::CoreMsg> SystemClock::wait(ipc::Rx& rx, std::optional<Instant> deadline) {
  // The latest representable instant stands for a deadline too far away to wait for.
  if (deadline && *deadline == Instant::max()) deadline.reset();
  return rx.receive_until(deadline);
}

}  // namespace zorvane::core
