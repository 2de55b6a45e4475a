#pragma once
// A core state on a clock the test moves by hand, in a temporary data folder that also holds
// the fake helper programs a test writes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "core/clock.hpp"
#include "core/state.hpp"
#include "ipc/channel.hpp"
#include "test_files.hpp"

namespace zorvane::testing {

// Time moves only when the test says so, or when the loop would sleep: a wait with nothing
// queued jumps to its deadline at once.
class ManualClock final : public core::Clock {
 public:
  core::Instant now() const override { return now_; }
  int64_t epoch_ms() const override { return epoch_ms_; }
  std::optional<ipc::CoreMsg> wait(ipc::Rx& rx, std::optional<core::Instant> deadline) override {
    waited_for.push_back(deadline);
    if (auto message = rx.try_receive()) return message;
    if (!deadline) return rx.receive_until(std::nullopt);
    if (*deadline > now_) advance_to(*deadline);
    return std::nullopt;
  }
  void advance(std::chrono::milliseconds step) {
    now_ += step;
    epoch_ms_ += step.count();
  }
  void advance_to(core::Instant instant) {
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(instant - now_));
    now_ = instant;
  }

  std::vector<std::optional<core::Instant>> waited_for;

 private:
  core::Instant now_ = core::Instant(std::chrono::hours(1000));
  int64_t epoch_ms_ = 1'700'000'000'000;
};

// A temporary folder that can also hold fake helper programs.
class TempFolder : public zv_test::TempFolder {
 public:
  // A shell script made executable, standing in for a helper program.
  void write_script(const std::string& name, const std::string& body) const {
    const auto file = path() / name;
    std::ofstream(file, std::ios::binary) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
};

inline bool has_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture() : CoreFixture(std::nullopt) {}
  explicit CoreFixture(std::optional<std::string> touchbar_override)
      : channel_(ipc::make_core_channel()), rx(std::move(channel_.second)) {
    clock = std::make_shared<ManualClock>();
    core::CoreEnvironment environment;
    environment.clock = clock;
    environment.touchbar_override = std::move(touchbar_override);
    environment.helper_folder = [folder = folder.path()] { return folder; };
    state = std::make_unique<core::CoreState>(channel_.first, folder.path(), environment);
    conductor::connect_conductor_calls(*state);
  }

  // Handles messages as the loop would, waiting in real time, until `done` holds.
  void pump_until(const std::function<bool()>& done) {
    while (!done()) {
      auto message = rx.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
      ASSERT_TRUE(message.has_value()) << "no message within 20 s";
      conductor::route_message(*state, std::move(*message));
    }
  }

  void run_pass() { conductor::run_pass(*state, rx, conductor::standard_loop_handlers()); }

  TempFolder folder;
  std::shared_ptr<ManualClock> clock;

 private:
  std::pair<ipc::Tx, ipc::Rx> channel_;

 protected:
  ipc::Rx rx;
  std::unique_ptr<core::CoreState> state;
};

}  // namespace zorvane::testing
