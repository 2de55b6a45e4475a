#pragma once
// ipc/: the core channel every subsystem stands on, and its replies; it stands on desktop/.
//
// The core channel: every thread that is not the core thread reaches the application's state
// only by posting a message here. Posting never blocks; the core thread alone receives.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/types.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/result.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::shell {
class ReplyFile;
}

namespace zorvane::ipc {

using zv_core::Json;

using desktop::kQuittingError;

// One whole JSON value already written as text, straight from the answering side's own data: a
// large answer then skips the tree.
struct JsonText {
  std::string text;
};
// An answer to a page request: a JSON value, its text, or the same text already in the memory file
// that goes into the page.
using ReplyValue = std::variant<Json, JsonText, std::shared_ptr<const shell::ReplyFile>>;
// The answer, or the failure whose message becomes an Error in the page (its reason is empty).
using ReplyResult = zv_core::Result<ReplyValue>;

// Called exactly once, on whichever thread answers or releases the slot.
using ReplyHandler = std::function<void(ReplyResult)>;

// The sending end of a one-shot reply. Released unanswered, it tells the waiting side that no
// answer will come ("应用正在退出").
class ReplySlot {
 public:
  explicit ReplySlot(ReplyHandler handler);
  ReplySlot(ReplySlot&& other) noexcept;
  ReplySlot& operator=(ReplySlot&& other) noexcept;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot();

  void send(Json value);
  // The text must be one whole JSON value.
  void send_json_text(std::string text);
  // A file our own writer made for the page (shell::ReplyText).
  void send_json_file(std::shared_ptr<const shell::ReplyFile> file);
  void fail(std::string error);

 private:
  void finish(ReplyResult result);
  ReplyHandler handler_;
};

// A slot whose result is read through a future, for callers that may block (tests, workers).
std::pair<ReplySlot, std::future<ReplyResult>> make_reply_future();

struct PageRequest {
  std::optional<ReplySlot> reply;
  std::string label;
  std::string channel;
  std::vector<Json> args;
};

// A one-shot closure run once on the core thread with exclusive access to the core state.
class Job {
 public:
  template <class F>
  explicit Job(F body) : body_(std::make_unique<Holder<F>>(std::move(body))) {}
  Job(Job&&) noexcept = default;
  Job& operator=(Job&&) noexcept = default;

  void operator()(core::CoreState& state) {
    auto body = std::move(body_);
    body->run(state);
  }

 private:
  struct Body {
    virtual ~Body() = default;
    virtual void run(core::CoreState& state) = 0;
  };
  template <class F>
  struct Holder final : Body {
    explicit Holder(F f) : function(std::move(f)) {}
    void run(core::CoreState& state) override { function(state); }
    F function;
  };
  std::unique_ptr<Body> body_;
};

using CoreMsg = std::variant<PageRequest, Job>;

namespace detail {
struct ChannelShared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CoreMsg> queue;
  bool receiver_gone = false;
};
}  // namespace detail

// The sending end; cheap to copy, safe from any thread.
class Tx {
 public:
  explicit Tx(std::shared_ptr<detail::ChannelShared> shared) : shared_(std::move(shared)) {}
  // Once the receiver is gone the message is dropped with everything it carries, so a reply
  // slot inside it reports "应用正在退出" at once.
  void post(CoreMsg message) const;
  void post_job(Job job) const { post(CoreMsg(std::move(job))); }

 private:
  std::shared_ptr<detail::ChannelShared> shared_;
};

// The receiving end, held by the core thread.
class Rx {
 public:
  explicit Rx(std::shared_ptr<detail::ChannelShared> shared) : shared_(std::move(shared)) {}
  Rx(Rx&&) noexcept = default;
  Rx(const Rx&) = delete;
  ~Rx();

  // Waits for one message until the deadline (forever without one); nothing on time-out.
  std::optional<CoreMsg> receive_until(
      std::optional<std::chrono::steady_clock::time_point> deadline);
  std::optional<CoreMsg> try_receive();

 private:
  std::shared_ptr<detail::ChannelShared> shared_;
};

std::pair<Tx, Rx> make_core_channel();

}  // namespace zorvane::ipc
