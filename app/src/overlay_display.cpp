/*
 * Checks the target setting against the Touch Bar's status: "both" without an ok status becomes
 * "screen", and so does an unknown value.
 */
#include "overlay_display.hpp"

#include "core_state.hpp"

namespace zorvane::overlay {

std::string effective_target(const core::CoreState& state) {
  const std::string& target = state.settings.target;
  const bool touchbar_usable = state.touchbar.status == touchbar::TouchBarStatus::ok;
  if (touchbar_usable && (target == "both" || target == "touchbar")) return target;
  return "screen";
}

}  // namespace zorvane::overlay
