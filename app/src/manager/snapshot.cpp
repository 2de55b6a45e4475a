#include "manager/snapshot.hpp"

#include "core/state.hpp"
#include "display/engine.hpp"
#include "platform/autostart.hpp"

namespace zorvane::core {

zv_core::Json build_state_snapshot(CoreState& state) {
  zv_core::Json snapshot = zv_core::Json::object();
  snapshot["settings"] = zv_core::defaults::settings_json_value(state.settings);
  snapshot["status"] = engine::build_run_state_json(state);
  snapshot["loginItem"] = login_item::is_registered();
  return snapshot;
}

}  // namespace zorvane::core
