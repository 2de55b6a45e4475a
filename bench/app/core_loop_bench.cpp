// The core loop's costs: the round trip of a page request that waits for its reply (channel,
// one loop pass, routing, reply slot), against a bare job answering the same slot; and the
// wake-ups of an idle core thread, which should be exactly its armed deadlines.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "core/clock.hpp"
#include "core/state.hpp"
#include "ipc/channel.hpp"

namespace {

using namespace zorvane;
using Steady = std::chrono::steady_clock;

// The system clock, counting how often the core thread wakes.
class CountingClock final : public core::Clock {
 public:
  core::Instant now() const override { return system_.now(); }
  int64_t epoch_ms() const override { return system_.epoch_ms(); }
  // A wait that returns no message counts as a timed wake-up; one that brings a message is counted
  // apart, so posted jobs do not blur the idle figure.
  std::optional<ipc::CoreMsg> wait(ipc::Rx& rx, std::optional<core::Instant> deadline) override {
    auto message = system_.wait(rx, deadline);
    (message ? messages : timeouts).fetch_add(1);
    return message;
  }
  std::atomic<int> messages{0};
  std::atomic<int> timeouts{0};

 private:
  core::SystemClock system_;
};

struct Core {
  // The thread starts last, once the channel, the state and the connected calls it uses are in
  // place. It owns the receiver; other threads reach the state by posting through tx.
  explicit Core(std::shared_ptr<CountingClock> counting) : clock(std::move(counting)) {
    auto [sender, receiver] = ipc::make_core_channel();
    tx.emplace(sender);
    core::CoreEnvironment environment{clock, std::nullopt, [] { return std::nullopt; }};
    state = std::make_unique<core::CoreState>(sender, "/nonexistent", environment);
    conductor::connect_conductor_calls(*state);
    thread = std::thread([this, rx = std::move(receiver)]() mutable {
      conductor::LoopHandlers handlers = conductor::standard_loop_handlers();
      // Replaces the standard timer action with a count, so an expired timer is seen without its
      // usual work adding to the measurement.
      handlers.fire_timer = [this](core::CoreState&, const timers::TimerKind&) { ++fired; };
      while (!stop)
        conductor::run_pass(*state, rx, handlers);
    });
  }
  ~Core() {
    // The stop flag is set by a job that the loop itself runs, so it needs no atomic: the pass
    // that runs the job finishes, the loop test fails, and join returns before the state is
    // destroyed.
    tx->post_job(ipc::Job([this](core::CoreState&) { stop = true; }));
    thread.join();
  }

  std::shared_ptr<CountingClock> clock;
  std::optional<ipc::Tx> tx;
  std::unique_ptr<core::CoreState> state;
  bool stop = false;  // core thread only
  std::atomic<int> fired{0};
  std::thread thread;
};

struct Figures {
  double median_us;
  double p99_us;
};

// Sends one request at a time, each after the previous answer, so no queueing enters the figures.
// The first 1,000 trips are warm-up and are not recorded: a count of 50,000 makes 51,000 posts.
// The sorted samples are then read at index 25,000 for the median and 49,500 for p99. The count
// must be above zero, or there is no sample to index.
template <class Post>
Figures measure_round_trips(int count, Post post) {
  std::vector<double> micros;
  micros.reserve(count);
  for (int i = 0; i < count + 1000; ++i) {
    auto [slot, answer] = ipc::make_reply_future();
    // The clock starts after the slot is made, so building it is not part of the trip.
    const auto start = Steady::now();
    post(std::move(slot));
    answer.wait();
    const auto took = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    if (i >= 1000) micros.push_back(took);
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

void bench_round_trip() {
  Core core(std::make_shared<CountingClock>());
  constexpr int kCount = 50'000;
  const Figures routed = measure_round_trips(kCount, [&](ipc::ReplySlot slot) {
    core.tx->post(ipc::PageRequest{std::move(slot), "manager", "zv:ping", {}});
  });
  const Figures bare = measure_round_trips(kCount, [&](ipc::ReplySlot slot) {
    core.tx->post_job(ipc::Job(
        [slot = std::move(slot)](core::CoreState&) mutable { slot.send(zv_core::Json(true)); }));
  });
  std::printf("round trip, page request routed by the loop: median %.1f us, p99 %.1f us\n",
              routed.median_us, routed.p99_us);
  std::printf("round trip, bare job answering the slot:     median %.1f us, p99 %.1f us\n",
              bare.median_us, bare.p99_us);
  std::printf("ratio routed/bare: median %.2f, p99 %.2f\n", routed.median_us / bare.median_us,
              routed.p99_us / bare.p99_us);
}

void bench_idle_wakeups() {
  auto clock = std::make_shared<CountingClock>();
  // Must equal the number of arm_timer calls below, since the excess is worked out from it.
  constexpr int kArmed = 3;
  {
    Core core(clock);
    // The timers are armed by a job because the core thread is the one that uses the state.
    core.tx->post_job(ipc::Job([](core::CoreState& state) {
      timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::InboxPoll), 1000);
      timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::TrayRefresh), 4000);
      timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::SnoozeEnd), 7000);
    }));
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("idle core thread over 10 s: %d timed wake-ups, %d timers fired, %d armed\n",
                clock->timeouts.load(), core.fired.load(), kArmed);
  }
  // Read after the block has joined the core thread, so the count is final; the clock outlives
  // Core through the pointer held here. Four timed wake-ups for three timers would print 1.
  std::printf("wake-ups beyond armed deadlines: %d (goal 0)\n", clock->timeouts.load() - kArmed);
}

}  // namespace

int main() {
  bench_round_trip();
  bench_idle_wakeups();
  return 0;
}
