/*
 * Tracks whether other programs play sound or use the microphone, and silences the program's
 * speech accordingly. update_watcher starts or stops the helper as the settings ask; each report
 * line is stored whole in state.audio.report, then refresh_audio_status derives the app names and
 * the loud and listening flags from it. The flags rise at once but fall only through release
 * timers, which come back through fire_audio_timer. Sorting out the program's own processes comes
 * first: while that lookup runs, nothing is derived.
 */
#include "helpers/audio_watch.hpp"

#include <algorithm>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "helpers/link.hpp"
#include "helpers/own_pids.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/speech/audio_filter.hpp"

namespace zorvane::audio_watch {

namespace {

namespace audio_filter = zv_core::audio_filter;
using timers::AudioSub;
using timers::TimerKind;
using zv_core::Json;

// The loud and listening flags outlive the last app by this long, so a short gap between sounds
// does not make them flicker.
constexpr uint64_t kReleaseMs = 1500;
constexpr uint64_t kLoudCancelMs = 800;
// How long after its last own speech a running output in device mode is still taken for it.
constexpr int64_t kOwnSpeechEchoMs = 2001;
// While sound plays, and this long after, the speech service listening on a combined device
// is hearing the playback, not the user.
constexpr int64_t kPlaybackRecentMs = 2500;
// Lies 50 ms beyond the playback window, so the recheck finds the window closed instead of landing
// on its edge.
constexpr int64_t kPlaybackRecheckMs = 2550;
// Sound or microphone use the report gives without processes.
constexpr const char* kOtherApps = "其他应用";

bool is_armed(const core::CoreState& state, AudioSub sub) {
  return timers::is_armed(state.timers, TimerKind::audio(sub));
}
void arm(core::CoreState& state, AudioSub sub, uint64_t delay_ms) {
  timers::arm_timer(state.timers, TimerKind::audio(sub), delay_ms);
}
void cancel(core::CoreState& state, AudioSub sub) {
  timers::cancel_timer(state.timers, TimerKind::audio(sub));
}

// Hover speech counts for the microphone rule only. That matches the effects: sound cancels
// automatic speech, while a microphone in use cancels all speech.
bool watcher_wanted(const core::CoreState& state) {
  const zv_core::defaults::Settings& s = state.settings;
  const bool sound_rule = s.quietWhenAudio && (s.speakOnAppear || s.bookSpeak);
  const bool mic_rule = s.quietWhenMic && (s.speakOnAppear || s.speakOnHover || s.bookSpeak);
  return s.enabled && state.audio.available && (sound_rule || mic_rule);
}

bool is_device_mode(const AudioLink& audio) {
  return audio.report.mode == "device";
}

// A missing or wrongly typed member becomes an empty array, so the loops over the report need no
// type checks.
Json list_member(const Json& event, const char* key) {
  const Json* value = zv_core::js::member(event, key);
  return value != nullptr && value->is_array() ? *value : Json::array();
}

// Only a JSON true counts; 1 or "true" gives false.
bool true_member(const Json& event, const char* key) {
  const Json* value = zv_core::js::member(event, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A process id reused later by another program is classified again.
void prune_pid_map(AudioLink& audio) {
  std::set<int64_t> reported;
  for (const Json* list : {&audio.report.procs, &audio.report.mics}) {
    for (const Json& record : *list) {
      if (auto pid = audio_filter::whole_number(zv_core::js::member(record, "pid"))) {
        reported.insert(*pid);
      }
    }
  }
  // A pid stays if either list names it, so a process that merely moves from playing to recording
  // keeps its classification.
  std::erase_if(audio.pid_map, [&](const auto& entry) { return !reported.contains(entry.first); });
}

// Stores `names` over `stored`; true when they differed.
bool store_names(std::vector<std::string>& stored, std::vector<std::string> names) {
  const bool changed = !same_names(stored, names);
  stored = std::move(names);
  return changed;
}

// Names the apps heard now, split into counted and ignored. In device mode the report has no
// processes, so the result is one generic name or nothing. For example, if own speech ended at
// 10000 ms, a running output counts from 12001 ms.
audio_filter::AppNames sound_names(const core::CoreState& state, int64_t now) {
  const AudioLink& audio = state.audio;
  if (is_device_mode(audio)) {
    // Here nothing tells the program's own sound from others': a running output counts only
    // while no own speech is under way or just ended.
    const bool own_speech_quiet = !speech::speech_in_progress(state) &&
                                  now - state.speech.last_own_speech_end_ms >= kOwnSpeechEchoMs;
    if (audio.report.running && own_speech_quiet) return {{kOtherApps}, {}};
    return {};
  }
  return audio_filter::apps_of(audio.report.procs,
                               {state.settings.audioIgnore, own_pid_set(state), false}, true);
}

// Stores the names and moves the loud flag. It only ever adds to `changed`, so the caller can
// gather several steps into one push.
void apply_sound(core::CoreState& state, bool& changed, int64_t now) {
  audio_filter::AppNames names = sound_names(state, now);
  AudioLink& audio = state.audio;
  changed = store_names(audio.playing, std::move(names.counted)) | changed;
  changed = store_names(audio.ignored, std::move(names.ignored)) | changed;
  if (!audio.playing.empty()) {
    // Sound that returns within the release delay keeps loud set without a break.
    cancel(state, AudioSub::LoudRelease);
    // Already loud: the cancel timer is not armed again, otherwise frequent reports would keep
    // pushing it back.
    if (audio.loud) return;
    audio.loud = true;
    arm(state, AudioSub::LoudCancel, kLoudCancelMs);
    changed = true;
  } else if (audio.loud && !is_armed(state, AudioSub::LoudRelease)) {
    // Armed only once per silence. Further empty reports must not restart the delay, or loud could
    // stay set as long as they keep coming.
    arm(state, AudioSub::LoudRelease, kReleaseMs);
  }
}

// The speech service's own output does not count as playback.
bool plays_besides_speech_service(const Json& procs) {
  return std::any_of(procs.begin(), procs.end(),
                     [](const Json& record) { return !audio_filter::is_speech_service(record); });
}

// Names the apps using the microphone and keeps the playback times that decide whether the speech
// service is believed. Apart from returning names it updates last_playback_ms and playback_now and
// re-arms the recheck timer.
audio_filter::AppNames mic_names(core::CoreState& state, int64_t now) {
  AudioLink& audio = state.audio;
  if (is_device_mode(audio)) {
    if (audio.report.mic) return {{kOtherApps}, {}};
    return {};
  }
  const bool playing_now = plays_besides_speech_service(audio.report.procs);
  // The first silent report also stamps the time, because sound may have lasted right up to it.
  // With sound reported at 1000 ms and silence at 9000 ms, the window runs to 11500 ms, not 3500
  // ms.
  if (playing_now || audio.playback_now) audio.last_playback_ms = now;
  audio.playback_now = playing_now;
  const bool playback_recently = now < audio.last_playback_ms + kPlaybackRecentMs;
  audio_filter::AppNames names = audio_filter::apps_of(
      audio.report.mics, {state.settings.micIgnore, own_pid_set(state), playback_recently}, false);

  // Once the window has passed the speech service on its combined device counts again.
  cancel(state, AudioSub::StatusRecheck);
  const auto duplex_service =
      std::find_if(audio.report.mics.begin(), audio.report.mics.end(), [](const Json& record) {
        const Json* duplex = record.is_object() ? zv_core::js::member(record, "duplex") : nullptr;
        return duplex != nullptr && zv_core::js::is_truthy(*duplex) &&
               audio_filter::is_speech_service(record);
      });
  // After playback ended, the delay is what remains: at 10000 ms with a last playback at 9000 ms
  // it is 1550 ms. While playback goes on, each recheck stamps the time anew and arms the next
  // one, 2550 ms later.
  if (duplex_service != audio.report.mics.end() && playback_recently) {
    arm(state, AudioSub::StatusRecheck,
        static_cast<uint64_t>(audio.last_playback_ms + kPlaybackRecheckMs - now));
  }

  // The microphone is in use but no process is named, so the generic name stands in. It can be
  // listed in the ignore setting like an app's name.
  if (audio.report.mics.empty() && audio.report.mic) {
    const std::vector<std::string> ignore = audio_filter::ignored_apps(state.settings.micIgnore);
    const bool ignored = std::find(ignore.begin(), ignore.end(), kOtherApps) != ignore.end();
    (ignored ? names.ignored : names.counted) = {kOtherApps};
  }
  return names;
}

}  // namespace

// Acts only when the wish changes, so it can be called after any settings change without
// restarting a running helper.
void update_watcher(core::CoreState& state) {
  AudioLink& audio = state.audio;
  const bool wanted = watcher_wanted(state) && !audio.stopped_for_good;
  if (wanted && !audio.wanted) {
    audio.wanted = true;
    start_audio_helper(state);
  } else if (!wanted && audio.wanted) {
    audio.wanted = false;
    stop_audio_helper(state);
    // The report is emptied before the refresh, so the names vanish now while loud and listening
    // still end through their release timers.
    clear_audio_report(state);
    refresh_audio_status(state);
  }
}

void start_audio_helper(core::CoreState& state) {
  AudioLink& audio = state.audio;
  // A restart timer may fire after the helper was started or is no longer wanted; both cases end
  // here.
  if (audio.helper.process || !audio.wanted) return;
  if (const zv_core::Result<void> started =
          helper::start_link_helper(audio.helper, state.tx, on_audio_line, on_audio_exit);
      !started) {
    zv_core::log::line("[audio] 启动失败：" + started.error().message);
    note_helper_crash(state);
  }
}

void stop_audio_helper(core::CoreState& state) {
  helper::stop_link_helper(state.audio.helper, state.timers);
}

// The mode is kept, so audio_status still shows the last one reported.
void clear_audio_report(core::CoreState& state) {
  AudioReport& report = state.audio.report;
  report.procs = Json::array();
  report.mics = Json::array();
  report.running = false;
  report.mic = false;
}

void on_audio_line(core::CoreState& state, uint64_t generation, std::string line) {
  AudioLink& audio = state.audio;
  // Lines still queued from an earlier helper process carry its generation and are dropped.
  if (!audio.helper.process || audio.helper.process->generation() != generation) return;
  const Json event = helper::read_event_line(line);
  if (!event.is_object()) return;
  const Json* kind = zv_core::js::member(event, "event");
  if (kind == nullptr || *kind != "audio") return;
  const Json* mode = zv_core::js::member(event, "mode");
  // Anything but "device", a missing mode included, is taken as "process".
  audio.report.mode = mode != nullptr && *mode == "device" ? "device" : "process";
  audio.report.procs = list_member(event, "procs");
  audio.report.running = true_member(event, "running");
  audio.report.mics = list_member(event, "mics");
  audio.report.mic = true_member(event, "mic");
  // Must precede the refresh, which relies on the classified pids.
  prune_pid_map(audio);
  refresh_audio_status(state);
}

void on_audio_exit(core::CoreState& state, uint64_t generation) {
  // A stop that was asked for is not a crash and leads to no restart.
  if (helper::note_link_exit(state.audio.helper, state.timers, generation) ==
      helper::ExitKind::unexpected) {
    note_helper_crash(state);
  }
}

// Also called when starting fails, so failed starts use up the same allowance as crashes.
void note_helper_crash(core::CoreState& state) {
  AudioLink& audio = state.audio;
  if (!audio.wanted) return;
  if (helper::note_crash_and_may_restart(audio.helper.exit_times, state.clock->epoch_ms())) {
    arm(state, AudioSub::Restart, helper::kRestartDelayMs);
    return;
  }
  zv_core::log::line("[audio] 小助手反复意外退出，不再检测别的声音和麦克风");
  audio.wanted = false;
  clear_audio_report(state);
  refresh_audio_status(state);
}

void refresh_audio_status(core::CoreState& state) {
  AudioLink& audio = state.audio;
  // Without knowing its own processes the program could take its own sound for another app's. If
  // the lookup times out, the OwnPidTimeout case gives it up and refreshes again.
  if (audio.lookup_running || start_own_pid_lookup(state)) return;
  const int64_t now = state.clock->epoch_ms();
  bool changed = false;
  apply_sound(state, changed, now);

  audio_filter::AppNames mic = mic_names(state, now);
  changed = store_names(audio.listening_apps, std::move(mic.counted)) | changed;
  changed = store_names(audio.mic_ignored, std::move(mic.ignored)) | changed;
  if (!audio.listening_apps.empty()) {
    cancel(state, AudioSub::ListeningRelease);
    if (!audio.listening) {
      audio.listening = true;
      // Nobody should be talked over: the user's own speech stops too.
      if (state.settings.quietWhenMic) speech::cancel_speech(state);
      core::schedule_state_push(state);
      // The push just scheduled covers the changed names as well.
      return;
    }
  } else if (audio.listening && !is_armed(state, AudioSub::ListeningRelease)) {
    arm(state, AudioSub::ListeningRelease, kReleaseMs);
  }
  if (changed) core::schedule_state_push(state);
}

void fire_audio_timer(core::CoreState& state, AudioSub sub, uint64_t payload) {
  AudioLink& audio = state.audio;
  switch (sub) {
    case AudioSub::LoudRelease:
      // Apps may have come back since the timer was armed, so the flag falls only if the list is
      // still empty.
      if (!audio.playing.empty()) return;
      audio.loud = false;
      cancel(state, AudioSub::LoudCancel);
      core::schedule_state_push(state);
      return;
    case AudioSub::LoudCancel:
      if (audio.loud && state.settings.quietWhenAudio) speech::cancel_automatic_speech(state);
      return;
    case AudioSub::ListeningRelease:
      if (!audio.listening_apps.empty()) return;
      audio.listening = false;
      core::schedule_state_push(state);
      return;
    case AudioSub::StatusRecheck:
      refresh_audio_status(state);
      return;
    case AudioSub::Restart:
      start_audio_helper(state);
      return;
    case AudioSub::Kill:
      helper::kill_stopping_helper(audio.helper, payload);
      return;
    case AudioSub::OwnPidTimeout:
      // A timeout that arrives after the lookup has ended is ignored.
      if (!audio.lookup_running) return;
      zv_core::log::line("[audio] 查不出哪些进程是自己的");
      give_up_own_pids(state);
      refresh_audio_status(state);
      return;
  }
}

// Order matters: the same names in another order count as a change.
bool same_names(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto joined = [](const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text.push_back('\n');
      text.append(names[i]);
    }
    return text;
  };
  return joined(a) == joined(b);
}

Json audio_status(const AudioLink& audio) {
  Json mic = Json::object();
  mic["on"] = audio.listening;
  mic["listening"] = audio.listening_apps;
  mic["ignored"] = audio.mic_ignored;
  Json status = Json::object();
  status["available"] = audio.available;
  status["active"] = audio.wanted;
  status["loud"] = audio.loud;
  status["playing"] = audio.playing;
  status["ignored"] = audio.ignored;
  // Null until the first report has arrived.
  status["mode"] = audio.report.mode ? Json(*audio.report.mode) : Json(nullptr);
  status["mic"] = std::move(mic);
  return status;
}

}  // namespace zorvane::audio_watch
