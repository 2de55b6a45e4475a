/*
 * Checks the channel that carries page requests and jobs to the core, from both ends. Messages
 * posted by two threads are drained and checked for order, and the receiving end is destroyed
 * before or after a post to see what becomes of a waiting reply. In both cases the reply's future
 * must already hold an error, so a caller is not left waiting for a core that has gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "ipc/channel.hpp"
#include "ipc/replies.hpp"

namespace zorvane::ipc {
namespace {

// Each sender's messages arrive in the order it posted them, however two senders interleave.
TEST(CoreChannel, KeepsTheOrderOfEachSender) {
  auto [tx, rx] = make_core_channel();
  constexpr int kPerSender = 2000;
  const auto post_numbered = [&](std::string label) {
    for (int i = 0; i < kPerSender; ++i) {
      tx.post(PageRequest{std::nullopt, label, "zv:" + std::to_string(i), {}});
    }
  };
  std::thread first(post_numbered, "a");
  std::thread second(post_numbered, "b");
  first.join();
  second.join();

  // A label's count starts at 0 and rises with each message, so a lost, repeated or swapped one
  // breaks the match. Both threads have been joined, so an empty channel means everything was
  // read.
  std::map<std::string, int> next;
  while (auto message = rx.try_receive()) {
    const auto& request = std::get<PageRequest>(*message);
    EXPECT_EQ(request.channel, "zv:" + std::to_string(next[request.label]++));
  }
  EXPECT_EQ(next["a"], kPerSender);
  EXPECT_EQ(next["b"], kPerSender);
}

TEST(CoreChannel, PostAfterTheCoreHasGoneFailsTheWaitingReplyAtOnce) {
  auto [tx, rx] = make_core_channel();
  { Rx gone = std::move(rx); }
  auto [slot, answer] = make_reply_future();
  tx.post_job(Job([slot = std::move(slot)](core::CoreState&) mutable { slot.send(Json(1)); }));
  // A wait of zero seconds only polls: the error must be there when post_job returns.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const ReplyResult result = answer.get();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "应用正在退出");
}

TEST(CoreChannel, MessagesQueuedWhenTheCoreGoesAreReleased) {
  auto [tx, rx] = make_core_channel();
  auto [slot, answer] = make_reply_future();
  tx.post(PageRequest{std::move(slot), "manager", "zv:getState", {}});
  { Rx gone = std::move(rx); }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get().error().message, "应用正在退出");
}

TEST(CoreChannel, SendReplyWithoutSlotDoesNothing) {
  std::optional<ReplySlot> none;
  send_reply(none, Json(1));
  reply_error(none, "x");
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace zorvane::ipc
