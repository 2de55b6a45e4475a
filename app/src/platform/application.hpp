#pragma once
// The program's run on GtkApplication: the display connection, the single-instance guard, the
// quit signals and the main loop. What happens at each point of that life is the program's
// own (the hooks, which run on the main thread).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvane::shell {

class App;

struct ApplicationHooks {
  // The shell exists and the loop is about to start; the shell's exit ends the loop.
  std::function<void(std::shared_ptr<App> app)> started;
  // The first launch; an error text ends the program with status 1.
  std::function<std::optional<std::string>()> activated;
  // A later launch, handed over to this instance.
  std::function<void()> launched_again;
  // SIGTERM or SIGINT.
  std::function<void()> quit_signal;
};

// Runs the main loop on X11; returns the process's exit status. Without the single-instance
// guard every launch runs on its own.
int run_application(char* program_path, bool single_instance, ApplicationHooks hooks);

}  // namespace zorvane::shell
