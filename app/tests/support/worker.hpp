#pragma once
// A worker thread's call made while the main loop keeps turning, for code that hands work to the
// main thread and waits for it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "main_loop.hpp"

namespace zorvane::testing {

// Runs the body on a worker thread while the main loop turns, and gives its result.
template <class F>
auto from_worker(F body) {
  auto result = std::async(std::launch::async, std::move(body));
  EXPECT_TRUE(spin_until(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

}  // namespace zorvane::testing
