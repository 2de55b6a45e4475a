/*
 * Starts and stops the Touch Bar helper process and decides what follows when it exits. An
 * unexpected exit leads on_helper_exit either to arm a restart timer or to call give_up, which
 * records the failure and stops the helper. The functions share the TouchBarLink in the core
 * state.
 */
#include "touchbar_link.hpp"

#include "core_state.hpp"
#include "core_timers.hpp"
#include "log.hpp"

namespace zorvane::touchbar {

std::string_view status_text(TouchBarStatus status) {
  switch (status) {
    case TouchBarStatus::ok:
      return "ok";
    case TouchBarStatus::esc:
      return "esc";
    case TouchBarStatus::none:
      return "none";
    case TouchBarStatus::missing:
      return "missing";
    case TouchBarStatus::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "none";
}

bool is_ready(const core::CoreState& state) {
  return state.touchbar.ready;
}

bool send_card(core::CoreState&, const zv_core::Json&) {
  return false;
}

void send_clear(core::CoreState&, const std::string&) {}

void start_helper(core::CoreState& state) {
  TouchBarLink& link = state.touchbar;
  // A second start while a process is held does nothing.
  if (link.helper.process) return;
  auto error = helper::start_link_helper(link.helper, state.tx, handle_event_line, on_helper_exit);
  if (error) {
    give_up(state, "启动失败：" + error->text);
    return;
  }
  link.ready = false;
}

void stop_helper(core::CoreState& state) {
  TouchBarLink& link = state.touchbar;
  link.ready = false;
  // The quit command has to be written before stop_link_helper takes over the link.
  if (link.helper.process) write_line(*link.helper.process, R"({"cmd":"quit"})");
  helper::stop_link_helper(link.helper, state.timers);
}

void give_up(core::CoreState& state, std::string_view reason) {
  zv_core::log::line("[touchbar] 放弃在 Touch Bar 上显示：" + std::string(reason));
  state.touchbar.status = TouchBarStatus::failed;
  // With wanted cleared, a later exit does not lead on_helper_exit to restart the helper.
  state.touchbar.wanted = false;
  stop_helper(state);
  core::schedule_state_push(state);
}

void handle_event_line(core::CoreState&, uint64_t, std::string) {}

void on_helper_exit(core::CoreState& state, uint64_t generation) {
  TouchBarLink& link = state.touchbar;
  // An expected exit needs no restart and leaves the crash record alone.
  if (helper::note_link_exit(link.helper, state.timers, generation) == helper::ExitKind::expected) {
    return;
  }
  link.ready = false;
  if (!link.wanted || link.stopped_for_good) return;
  if (helper::note_crash_and_may_restart(link.helper.exit_times, state.clock->epoch_ms())) {
    timers::arm_timer(state.timers, helper::restart_key(link.helper), helper::kRestartDelayMs);
  } else {
    give_up(state, "小助手反复意外退出");
  }
}

}  // namespace zorvane::touchbar
