// Main-thread hand-over: a GLib main loop on the test's thread, no display needed.

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/main_queue.hpp"
#include "worker.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(MainQueue, WorkerGetsTheResultComputedOnTheMainThread) {
  mac::MainQueue queue;
  const auto main_id = std::this_thread::get_id();
  const auto answer = from_worker([&] {
    return mac::run_on_main_thread(queue, [&] { return std::this_thread::get_id() == main_id; });
  });
  EXPECT_EQ(answer, std::optional<bool>(true));
}

TEST(MainQueue, MainThreadCallerRunsAtOnceWithoutATask) {
  mac::MainQueue queue;
  // Nothing drains the queue here, so only a direct run can give the answer.
  EXPECT_EQ(mac::run_on_main_thread(queue, [] { return 42; }), std::optional<int>(42));
}

TEST(MainQueue, TasksFromOneThreadRunInOrderAndAFailingOneDoesNotStopTheRest) {
  mac::MainQueue queue;
  std::vector<int> order;
  ::testing::internal::CaptureStderr();
  from_worker([&] {
    mac::post_to_main_thread(queue, [&] { order.push_back(1); });
    mac::post_to_main_thread(queue, [&] { throw std::runtime_error("boom"); });
    mac::post_to_main_thread(queue, [&] { order.push_back(3); });
    return mac::run_on_main_thread(queue, [&] { order.push_back(4); }).has_value();
  });
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
  EXPECT_NE(logged.find("[mac] 系统接口出错：exception boom"), std::string::npos) << logged;
}

TEST(MainQueue, FailingBodyGivesNothingToTheWaitingCaller) {
  mac::MainQueue queue;
  ::testing::internal::CaptureStderr();
  const auto answer =
      from_worker([&] { return mac::run_on_main_thread(queue, []() -> int { throw 7; }); });
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.has_value());
  EXPECT_NE(logged.find("[mac] 系统接口出错\n"), std::string::npos) << logged;
}

TEST(MainQueue, ClosedQueueAnswersNothingAtOnce) {
  mac::MainQueue queue;
  queue.close();
  // No main loop turns here: a caller that waited for the main thread would never return.
  auto answer = std::async(std::launch::async,
                           [&] { return mac::run_on_main_thread(queue, [] { return 1; }); });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(answer.get().has_value());
}

TEST(MainQueue, ClosingReleasesACallerAlreadyWaiting) {
  mac::MainQueue queue;
  std::atomic<bool> ran = false;
  auto answer = std::async(std::launch::async, [&] {
    return mac::run_on_main_thread(queue, [&] {
      ran = true;
      return 1;
    });
  });
  // Once the task waits in the queue (nothing drains it here), close as the exit does.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (queue.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(queue.waiting(), 1u);
  queue.close();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(answer.get().has_value());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zorvane::testing
