/*
 * Messages go from any thread to one receiver through a queue guarded by a mutex, and each request
 * can carry a slot that brings one answer back. Both ends hold the same shared state, so either
 * end may be destroyed first. Once the receiver has gone, a posted message is destroyed instead of
 * queued, and a slot destroyed unanswered reports the quitting error.
 */
#include "ipc/channel.hpp"

namespace zorvane::ipc {

ReplySlot::ReplySlot(ReplyHandler handler) : handler_(std::move(handler)) {}

// A moved-from std::function has an unspecified value, so the source is cleared by hand; otherwise
// its destructor could answer too.
ReplySlot::ReplySlot(ReplySlot&& other) noexcept : handler_(std::move(other.handler_)) {
  other.handler_ = nullptr;
}

ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
  if (this != &other) {
    if (handler_) finish(zv_core::Error{{}, kQuittingError});
    handler_ = std::move(other.handler_);
    other.handler_ = nullptr;
  }
  return *this;
}

ReplySlot::~ReplySlot() {
  if (handler_) finish(zv_core::Error{{}, kQuittingError});
}

void ReplySlot::send(Json value) {
  finish(ReplyValue(std::move(value)));
}

void ReplySlot::send_json_text(std::string text) {
  finish(ReplyValue(JsonText{std::move(text)}));
}

void ReplySlot::send_json_file(std::shared_ptr<const shell::ReplyFile> file) {
  finish(ReplyValue(std::move(file)));
}

void ReplySlot::fail(std::string error) {
  finish(zv_core::Error{{}, std::move(error)});
}

// The handler is taken out before it is called, so a second answer, or the destructor afterwards,
// finds nothing to call.
void ReplySlot::finish(ReplyResult result) {
  if (!handler_) return;
  ReplyHandler handler = std::move(handler_);
  handler_ = nullptr;
  handler(std::move(result));
}

std::pair<ReplySlot, std::future<ReplyResult>> make_reply_future() {
  auto promise = std::make_shared<std::promise<ReplyResult>>();
  std::future<ReplyResult> future = promise->get_future();
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  ReplySlot slot([promise](ReplyResult result) { promise->set_value(std::move(result)); });
  return {std::move(slot), std::move(future)};
}

void Tx::post(CoreMsg message) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_gone) {
      shared_->queue.push_back(std::move(message));
      shared_->ready.notify_one();
      return;
    }
  }
  // Dropped here, outside the lock: a reply slot inside reports to its waiter.
}

Rx::~Rx() {
  if (!shared_) return;
  // Declared outside the locked block so that the messages die after the unlock: a reply handler
  // run by their destruction may post here again, which takes the same mutex.
  std::deque<CoreMsg> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
    dropped.swap(shared_->queue);
  }
}

std::optional<CoreMsg> Rx::receive_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(shared_->mutex);
  const auto has_message = [&] { return !shared_->queue.empty(); };
  if (deadline) {
    if (!shared_->ready.wait_until(lock, *deadline, has_message)) return std::nullopt;
  } else {
    shared_->ready.wait(lock, has_message);
  }
  CoreMsg message = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return message;
}

std::optional<CoreMsg> Rx::try_receive() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->queue.empty()) return std::nullopt;
  CoreMsg message = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return message;
}

std::pair<Tx, Rx> make_core_channel() {
  auto shared = std::make_shared<detail::ChannelShared>();
  return {Tx(shared), Rx(shared)};
}

}  // namespace zorvane::ipc
