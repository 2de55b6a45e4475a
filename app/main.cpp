// The main program. The shell calls back into the core through the hooks given here: the
// core's entry is `hooks.start_core`, which must start the thread "core" and return at once,
// and the other hooks are the bodies of the jobs the shell posts. Until the core thread is
// wired in, a stand-in opens the manager window, answers requests with an error and quits.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "ipc.hpp"
#include "lib.hpp"

namespace {

using namespace zorvane;

// Stand-in for the core thread: opens the manager page and quits on request.
void run_stand_in_core(lib::CoreStart start) {
  shell::App& app = *start.app;
  mac::run_on_main_thread(app.queue(), [&] {
    shell::WindowSpec spec;
    spec.label = "manager";
    spec.url = shell::page_url("renderer/manager/index.html");
    spec.title = shell::app_context().product_name;
    spec.width = 1080;
    spec.height = 720;
    spec.init_script = shell::bridge_script(app, "api");
    app.build_window(spec);
  });
  while (auto message = start.rx.receive_until(std::nullopt)) {
    if (auto* request = std::get_if<ipc::PageRequest>(&*message)) {
      ipc::reply_error(request->reply, "unknown method: " + request->channel);
      continue;
    }
    alignas(std::max_align_t) unsigned char no_state[1];
    std::get<ipc::Job> (*message)(*reinterpret_cast<core::CoreState*>(no_state));
  }
}

}  // namespace

int main(int argc, char** argv) {
  lib::CoreHooks hooks;
  auto running = std::make_shared<std::shared_ptr<shell::App>>();
  hooks.start_core = [running](lib::CoreStart start) -> std::optional<std::string> {
    *running = start.app;
    try {
      std::thread thread(run_stand_in_core, std::move(start));
      pthread_setname_np(thread.native_handle(), "core");
      thread.detach();
    } catch (const std::system_error& error) {
      return error.what();
    }
    return std::nullopt;
  };
  hooks.quit_app = [running](core::CoreState&) {
    if (std::shared_ptr<shell::App> app = *running)
      mac::post_to_main_thread(app->queue(), [app] { app->request_exit(0); });
  };
  hooks.save_all_on_exit = [](core::CoreState&, std::promise<void> done) { done.set_value(); };
  const int status = lib::run(argc, argv, std::move(hooks));
  // The core thread is never joined: end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
