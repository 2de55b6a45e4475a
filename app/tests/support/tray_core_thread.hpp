#pragma once
// A real core state on a thread of its own, running the loop's passes against a shell the test
// drives on the main thread. The quit watchdog is recorded instead of ending the test program.

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "core/state.hpp"
#include "gui_support.hpp"
#include "platform/desktop_ports.hpp"

namespace zorvane::testing {

class CoreThread {
 public:
  CoreThread(std::shared_ptr<shell::App> app, ipc::Tx tx, ipc::Rx rx, std::filesystem::path folder)
      : tx_(tx), thread_([this, app, tx, rx = std::move(rx), folder]() mutable {
          run(app, tx, std::move(rx), folder);
        }) {}
  ~CoreThread() { stop(); }
  CoreThread(const CoreThread&) = delete;
  CoreThread& operator=(const CoreThread&) = delete;

  // Runs the body as a job on the core thread and gives its result; the main loop keeps
  // turning meanwhile, so the core may wait for the main thread.
  template <class F>
  auto call(F body) {
    using Result = decltype(body(std::declval<core::CoreState&>()));
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    tx_.post_job(ipc::Job([promise, body = std::move(body)](core::CoreState& state) mutable {
      if constexpr (std::is_void_v<Result>) {
        body(state);
        promise->set_value();
      } else {
        promise->set_value(body(state));
      }
    }));
    spin_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }

  void stop() {
    if (!thread_.joinable()) return;
    tx_.post_job(ipc::Job([this](core::CoreState&) { stopping_ = true; }));
    // The last jobs may still need the main thread.
    spin_until([&] { return finished_.load(); });
    thread_.join();
  }

  bool watchdog_fired() const { return watchdog_fired_; }

 private:
  void run(std::shared_ptr<shell::App> app, ipc::Tx tx, ipc::Rx rx,
           const std::filesystem::path& folder) {
    {
      core::CoreEnvironment environment = core::system_environment();
      environment.helper_folder = [folder] { return folder; };
      environment.desktop = shell::desktop_ports(app);
      core::CoreState state(tx, folder, std::move(environment));
      conductor::connect_conductor_calls(state);
      conductor::LoopHandlers handlers = conductor::standard_loop_handlers();
      handlers.fire_timer = [this, fire = handlers.fire_timer](core::CoreState& s,
                                                               const timers::TimerKind& key) {
        if (key.kind == timers::Kind::QuitWatchdog) {
          watchdog_fired_ = true;
          return;
        }
        fire(s, key);
      };
      while (!stopping_)
        conductor::run_pass(state, rx, handlers);
    }
    finished_ = true;
  }

  ipc::Tx tx_;
  bool stopping_ = false;
  std::atomic<bool> watchdog_fired_ = false;
  std::atomic<bool> finished_ = false;
  std::thread thread_;
};

}  // namespace zorvane::testing
