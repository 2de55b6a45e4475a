#pragma once
// The clocks of the core thread and its one way of sleeping: waiting on the core channel until
// a deadline. Tests hand in a clock of their own, so the loop runs without real waiting.

#include <cstdint>
#include <optional>

#include "ipc/channel.hpp"
#include "zv_core/base/store.hpp"

namespace zorvane::core {

using Instant = zv_core::store::Instant;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic: deadlines of timers and saves. It does not advance while the system sleeps.
  virtual Instant now() const = 0;
  // Wall clock in milliseconds since the epoch: stored times and crash windows.
  virtual int64_t epoch_ms() const = 0;
  // One message, or nothing once the deadline has passed; without a deadline, until a message.
  virtual std::optional<ipc::CoreMsg> wait(ipc::Rx& rx, std::optional<Instant> deadline) = 0;
};

class SystemClock final : public Clock {
 public:
  Instant now() const override;
  int64_t epoch_ms() const override;
  std::optional<ipc::CoreMsg> wait(ipc::Rx& rx, std::optional<Instant> deadline) override;
};

}  // namespace zorvane::core
