#include "zv_core/base/aside.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace {

namespace aside = zv_core::aside;

// Tells which thread destroyed it, once the owners below are gone.
struct Witness {
  std::shared_ptr<std::promise<std::thread::id>> destroyed_on =
      std::make_shared<std::promise<std::thread::id>>();
  Witness() = default;
  Witness(Witness&& other) noexcept : destroyed_on(std::move(other.destroyed_on)) {}
  ~Witness() {
    if (destroyed_on) destroyed_on->set_value(std::this_thread::get_id());
  }
};

// A large value is destroyed off the thread that drops it last, a small one on it; copies of the
// handle keep it alive wherever they are.
TEST(Aside, ALargeValueIsDestroyedOffTheThreadThatLetsGoLast) {
  for (const bool large : {true, false}) {
    SCOPED_TRACE(large);
    Witness witness;
    std::future<std::thread::id> destroyed = witness.destroyed_on->get_future();
    auto shared = aside::share(std::move(witness), large);
    auto copy = shared;
    shared.reset();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    std::thread::id dropped_on;
    std::thread([&] {
      dropped_on = std::this_thread::get_id();
      copy.reset();
    }).join();
    const std::thread::id on = destroyed.get();
    EXPECT_EQ(on == dropped_on, !large);
    EXPECT_NE(on, std::this_thread::get_id());
  }
}

}  // namespace
