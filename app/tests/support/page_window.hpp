#pragma once
// Tests and benchmarks that need a page window build it and wait for its page the same way.

#include <chrono>
#include <memory>
#include <string>

#include "main_loop.hpp"
#include "platform/shell.hpp"

namespace zorvane::testing {

// Builds the window and waits until its page has finished loading; false when either fails.
inline bool open_page_window(shell::App& app, shell::WindowSpec spec,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto loaded = std::make_shared<bool>(false);
  spec.on_page_load = [loaded](shell::PageLoad event, const std::string&) {
    if (event == shell::PageLoad::finished) *loaded = true;
  };
  return app.build_window(spec).ok() && spin_until([&] { return *loaded; }, limit);
}

}  // namespace zorvane::testing
