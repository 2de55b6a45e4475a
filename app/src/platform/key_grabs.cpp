#include "platform/key_grabs.hpp"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <map>
#include <memory>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"

namespace zorvane::shell {

namespace {

// Each grabbed accelerator's press handler, owned here while keybinder holds its address.
struct KeyGrabs {
  std::map<std::string, std::unique_ptr<std::function<void()>>> handlers;

  static void on_key(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }
};

}  // namespace

uint32_t keysym_from_name(const std::string& name) {
  return gdk_keyval_from_name(name.c_str());
}

core::ShortcutFacility keybinder_facility(std::shared_ptr<shell::App> app) {
  auto grabs = std::make_shared<KeyGrabs>();
  core::ShortcutFacility facility;
  facility.grab = [app, grabs](const core::Combination& combination,
                               std::function<void()> on_press) {
    const std::string accelerator = combination.accelerator();
    const auto grabbed = mac::run_on_main_thread(
        app->queue(), [&grabs, accelerator, on_press = std::move(on_press)]() mutable {
          auto handler = std::make_unique<std::function<void()>>(std::move(on_press));
          if (!keybinder_bind_full(accelerator.c_str(), KeyGrabs::on_key, handler.get(), nullptr))
            return false;
          grabs->handlers[accelerator] = std::move(handler);
          return true;
        });
    return grabbed.value_or(false);
  };
  facility.release = [app, grabs](const core::Combination& combination) {
    mac::run_on_main_thread(app->queue(), [&grabs, accelerator = combination.accelerator()] {
      if (grabs->handlers.erase(accelerator) == 0) return;
      keybinder_unbind_all(accelerator.c_str());
    });
  };
  return facility;
}

}  // namespace zorvane::shell
