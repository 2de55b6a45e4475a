#include "helpers/audio_watch.hpp"

#include "base/log.hpp"
#include "core/state.hpp"

namespace zorvane::audio_watch {

void update_watcher(core::CoreState&) {}

void start_audio_helper(core::CoreState& state) {
  AudioLink& audio = state.audio;
  if (audio.stopped_for_good || audio.given_up) return;
  if (auto error =
          helper::start_link_helper(audio.helper, state.tx, on_audio_line, on_audio_exit)) {
    zv_core::log::line("[audio] 启动失败：" + error->text);
  }
}

void stop_audio_helper(core::CoreState& state) {
  helper::stop_link_helper(state.audio.helper, state.timers);
}

void on_audio_line(core::CoreState&, uint64_t, std::string) {}

void on_audio_exit(core::CoreState& state, uint64_t generation) {
  AudioLink& audio = state.audio;
  if (helper::note_link_exit(audio.helper, state.timers, generation) ==
      helper::ExitKind::expected) {
    return;
  }
  if (audio.wanted && !audio.stopped_for_good) note_helper_crash(state);
}

void note_helper_crash(core::CoreState& state) {
  AudioLink& audio = state.audio;
  if (helper::note_crash_and_may_restart(audio.helper.exit_times, state.clock->epoch_ms())) {
    timers::arm_timer(state.timers, helper::restart_key(audio.helper), helper::kRestartDelayMs);
    return;
  }
  zv_core::log::line("[audio] 小助手反复意外退出，不再检测别的声音和麦克风");
  audio.given_up = true;
}

void refresh_audio_status(core::CoreState&) {}

void give_up_own_pids(core::CoreState& state) {
  state.audio.own_lookup_running = false;
}

}  // namespace zorvane::audio_watch
