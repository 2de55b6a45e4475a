#pragma once
// The program itself, as its own main runs it (hidden), for a bench's child: every page request
// is shown to the bench on its way to the core, and whatever the bench runs beside the core
// starts with it.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "conductor/thread.hpp"
#include "ipc/channel.hpp"
#include "program/hooks.hpp"
#include "program/startup.hpp"

namespace zorvane::bench {

using RequestTap = std::function<void(const ipc::PageRequest&)>;
using BesideCore = std::function<void(const program::CoreStart&)>;

// A tap that prints the line on standard output at the first request on the channel.
inline RequestTap say_at_first(std::string channel, std::string line) {
  return [channel = std::move(channel), line = std::move(line),
          told = false](const ipc::PageRequest& request) mutable {
    if (told || request.channel != channel) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    told = true;
  };
}

[[noreturn]] inline void run_tapped_program(char* self, RequestTap tap, BesideCore beside = {}) {
  program::CoreHooks hooks = program::hooks();
  hooks.start_core = [tap = std::move(tap), beside = std::move(beside)](
                         program::CoreStart start) -> std::optional<std::string> {
    auto [tx, rx] = ipc::make_core_channel();
    std::thread([from = std::move(start.rx), to = tx, tap]() mutable {
      for (;;) {
        auto message = from.receive_until(std::nullopt);
        if (!message) continue;
        if (const auto* request = std::get_if<ipc::PageRequest>(&*message)) tap(*request);
        to.post(std::move(*message));
      }
    }).detach();
    if (beside) beside(start);
    std::thread(conductor::run_core_thread, conductor::CoreStart{start.tx,
                                                                 std::move(rx),
                                                                 start.data_folder,
                                                                 start.args,
                                                                 start.make_desktop,
                                                                 {},
                                                                 std::move(start.folder_lock)})
        .detach();
    return std::nullopt;
  };
  char hidden[] = "--hidden";
  char* argv[] = {self, hidden, nullptr};
  const int status = program::run(2, argv, std::move(hooks));
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zorvane::bench
