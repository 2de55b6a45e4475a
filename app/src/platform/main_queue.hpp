#pragma once
// The platform calls that must run on the main thread (GTK, X11 windows, monitors), handed
// over from any thread through one closable queue, each inside a guard that logs a failure
// and carries on.

#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

typedef struct _GSource GSource;

namespace zorvane::mac {

using Task = std::function<void()>;

// First in, first out, drained on the main thread by one GLib source. Once closed it takes
// nothing more and drops what was still waiting, so a caller blocked on a task is released.
class MainQueue {
 public:
  MainQueue();  // on the main thread, whose default context drains it
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // False when the queue is closed; the task is then dropped on the calling thread.
  bool post(Task task);
  // Tasks posted and not yet run.
  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  void close();
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs every task waiting now; called by the queue's GLib source.
  void drain_from_source();

 private:
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
  GSource* source_ = nullptr;
};

using Unit = std::monostate;

template <class F>
using GuardedResult =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Unit, std::invoke_result_t<F&>>;

void log_guarded_failure(const std::exception* caught);

// Runs the body; a thrown failure is logged as "[mac] 系统接口出错" and gives nothing.
template <class F>
std::optional<GuardedResult<F>> with_exception_guard(F& body) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      body();
      return Unit{};
    } else {
      return body();
    }
  } catch (const std::exception& error) {
    log_guarded_failure(&error);
  } catch (...) {
    log_guarded_failure(nullptr);
  }
  return std::nullopt;
}

// Runs the body on the main thread and waits for its result: directly when already there,
// otherwise as a task. A closed queue, a dropped task or a failed body give nothing at once.
template <class F>
std::optional<GuardedResult<F>> run_on_main_thread(MainQueue& queue, F body) {
  using Result = std::optional<GuardedResult<F>>;
  if (queue.is_main_thread()) return with_exception_guard(body);
  auto reply = std::make_shared<std::promise<Result>>();
  std::future<Result> answer = reply->get_future();
  // The task alone owns the promise: a dropped task breaks it, which releases the wait.
  const bool posted = queue.post([reply = std::move(reply), body = std::move(body)]() mutable {
    reply->set_value(with_exception_guard(body));
  });
  if (!posted) return std::nullopt;
  answer.wait();
  // A dropped task leaves a broken promise behind; its result is "none".
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Hands the body to the main thread without waiting (false when the queue is closed).
template <class F>
bool post_to_main_thread(MainQueue& queue, F body) {
  return queue.post([body = std::move(body)]() mutable { with_exception_guard(body); });
}

}  // namespace zorvane::mac
