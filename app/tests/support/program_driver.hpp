#pragma once
// The program as main() wires it, with a test's driver run on its main loop once the core has
// started: the driver then calls pages of the running program as the user's clicks would.

#include <glib.h>

#include <chrono>
#include <memory>
#include <utility>

#include "gui_support.hpp"
#include "platform/shell.hpp"
#include "program/hooks.hpp"
#include "program/startup.hpp"

namespace zorvane::testing {

struct ProgramDriver {
  virtual ~ProgramDriver() = default;
  // Runs once, on the main loop; may spin it.
  virtual void run() = 0;
  std::shared_ptr<shell::App> app;

 protected:
  // The manager's view once its page has loaded with its bridge; null when either takes over a
  // minute.
  WebKitWebView* manager_page_ready() const {
    WebKitWebView* view = nullptr;
    const std::chrono::seconds limit(60);
    const bool ready =
        spin_until([&] { return (view = app->web_view("manager")) != nullptr; }, limit) &&
        spin_until(
            [&] {
              const Json answer = page_js(view,
                                          "document.readyState === 'complete'"
                                          " && typeof window.__zv === 'object'");
              return answer.value("value", Json()) == true;
            },
            limit);
    return ready ? view : nullptr;
  }
};

// The program's own hooks, with `driver` told the shell and run once the core has started.
inline program::CoreHooks hooks_with_driver(ProgramDriver& driver) {
  program::CoreHooks hooks = program::hooks();
  hooks.start_core = [&driver, start_core = hooks.start_core](program::CoreStart start) {
    driver.app = start.app;
    auto error = start_core(std::move(start));
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<ProgramDriver*>(data)->run();
          return G_SOURCE_REMOVE;
        },
        &driver);
    return error;
  };
  return hooks;
}

}  // namespace zorvane::testing
