#pragma once
// The user's next input, told by the X server rather than found by asking for the idle time
// again and again: an alarm on the SYNC extension's idle counter.

#include <functional>
#include <memory>

namespace zorvane::shell {

class App;

// The desktop port: made on the core thread, it waits for the main thread, where the alarm
// lives. `on_input` runs on the main thread.
std::function<bool(double idle_seconds, std::function<void()> on_input)> x_input_watch(
    std::shared_ptr<App> app);

}  // namespace zorvane::shell
