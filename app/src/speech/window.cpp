/*
 * Turns groups of text into speech by way of one hidden page and sends the page's answers back to
 * whoever asked. Work for the page goes through with_speech_window, which runs a job at once,
 * queues it while the page loads, or starts building the window; the page's ready message then
 * runs the queue in order. A group carries a token that is compared with current_token again when
 * its job runs, so a group superseded during loading is not played. A request group also leaves an
 * entry in pending_replies, and the first started or done message for its token takes that entry
 * out.
 */
#include "speech/window.hpp"

#include <utility>
#include <variant>

#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "desktop/context.hpp"
#include "desktop/types.hpp"
#include "ipc/handlers.hpp"
#include "speech/page_messages.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/log.hpp"

namespace zorvane::speech {

namespace {

using timers::SpeechSub;
using timers::TimerKind;

// The jobs of play_items log these texts behind kOpenFailedLog; the requester gets the code
// "closed" instead.
constexpr const char* kQuittingText = "应用正在退出";
constexpr const char* kClosedText = "窗口已关闭";
constexpr const char* kOpenFailedLog = "[speech] 朗读窗口打不开：";

shell::WindowSpec speech_window_spec() {
  shell::WindowSpec spec;
  spec.label = kSpeechLabel;
  spec.url = shell::page_url("renderer/speech/index.html");
  spec.title = "Zorvane 朗读";
  spec.width = 320;
  spec.height = 120;
  spec.hidden = true;
  // The page keeps the output device awake with an audio context, which must start unasked.
  spec.allow_autoplay = true;
  spec.shared_process = true;
  spec.on_navigate = [](const std::string& url) {
    return shell::classify_page(url) == shell::PageOrigin::own;
  };
  return spec;
}

// A null error tells the jobs that the window is ready. The list is held by value, so a job that
// queues another one does not change the vector being walked.
void run_jobs(core::CoreState& state, std::vector<WindowJob> jobs,
              const std::optional<std::string>& error) {
  for (WindowJob& job : jobs)
    job(state, error);
}

std::vector<WindowJob> take_waiting(SpeechState& speech) {
  std::vector<WindowJob> jobs = std::move(speech.waiting_jobs);
  // A moved-from vector has unspecified contents, so the clear makes sure that no job is left to
  // run twice.
  speech.waiting_jobs.clear();
  return jobs;
}

void on_ready(core::CoreState& state) {
  // Only the first ready message of a loading window counts. The state changes before the jobs
  // run, so a job that asks for the window again runs at once instead of joining a queue that was
  // just emptied.
  if (state.speech.window != WindowState::loading) return;
  state.speech.window = WindowState::ready;
  run_jobs(state, take_waiting(state.speech), std::nullopt);
}

// The requester hears "ok" when speaking starts, not when it ends; the later done message then
// finds no entry to answer.
void on_started(core::CoreState& state, uint64_t token) {
  if (state.speech.window == WindowState::absent) return;
  Json ok = Json::object();
  ok["ok"] = true;
  answer_pending_reply(state, token, std::move(ok));
}

void on_done(core::CoreState& state, const SpeechFinished& finished) {
  if (state.speech.window == WindowState::absent) return;
  Json reply = Json::object();
  if (finished.spoke) {
    reply["ok"] = true;
  } else {
    reply = failure_reply("novoice");
  }
  answer_pending_reply(state, finished.token, reply);
  // A late done message of a superseded group still answers its own requester but must not end the
  // group that replaced it.
  if (finished.token == state.speech.current_token) finish_speech(state, std::move(reply));
}

void start_with_reply(core::CoreState& state, const std::vector<SpeechItem>& items,
                      const PlayRequestGroup& group, const std::optional<std::string>& error) {
  if (error) {
    zv_core::log::line(std::string(kOpenFailedLog) + *error);
    if (group.token == state.speech.current_token) finish_speech(state, std::nullopt);
    send_reply(state, group.responder, failure_reply("closed"));
    return;
  }
  // While the job waited, a newer group may have taken over or the window may have gone.
  if (group.token != state.speech.current_token || !speech_window_exists(state)) {
    send_reply(state, group.responder, failure_reply("busy"));
    return;
  }
  // The entry and its 8000 ms timer are in place before the play message goes out, so an answer
  // finds them however soon it comes.
  state.speech.pending_replies[group.token] = PendingReply{kEngineLabel, group.responder};
  timers::arm_timer(state.timers, TimerKind::speech_reply(group.token), kReplyTimeoutMs);
  send_play(state, group.token, items);
}

// A reader group has no responder here: a failed window reaches it through finish_speech, and a
// superseded one is dropped without a reply.
void play_when_ready(core::CoreState& state, const std::vector<SpeechItem>& items, uint64_t token,
                     const std::optional<std::string>& error) {
  if (error) {
    zv_core::log::line(std::string(kOpenFailedLog) + *error);
    if (token == state.speech.current_token) finish_speech(state, failure_reply("closed"));
    return;
  }
  if (token == state.speech.current_token && speech_window_exists(state))
    send_play(state, token, items);
}

}  // namespace

bool speech_window_exists(const core::CoreState& state) {
  return state.desktop.has_window && state.desktop.has_window(kSpeechLabel);
}

void with_speech_window(core::CoreState& state, WindowJob job) {
  SpeechState& speech = state.speech;
  // The recorded state and the desktop must agree. If the desktop has lost the window, it is built
  // again, and jobs still queued for the lost one run with the new one.
  const bool exists = speech.window != WindowState::absent && speech_window_exists(state);
  if (exists && speech.window == WindowState::loading) {
    speech.waiting_jobs.push_back(std::move(job));
    return;
  }
  if (exists) {
    job(state, std::nullopt);
    return;
  }
  if (state.quitting) {
    job(state, std::string(kQuittingText));
    return;
  }
  // State and queue are set before the build, so an early ready message finds the job waiting.
  speech.window = WindowState::loading;
  speech.waiting_jobs.push_back(std::move(job));
  const zv_core::Result<void> built =
      state.desktop.build_speech_window
          ? state.desktop.build_speech_window(speech_window_spec())
          : zv_core::Result<void>(zv_core::Error{{}, "no speech window can be built here"});
  if (built) return;
  // Every queued job gets the build error, and the next call may try to build again.
  speech.window = WindowState::absent;
  run_jobs(state, take_waiting(speech), built.error().message);
}

void play_items(core::CoreState& state, std::vector<SpeechItem> items, PlayRequestGroup group) {
  // Checked before the window is asked for, so a stale group does not cause one to be built.
  if (group.token != state.speech.current_token || state.quitting) {
    send_reply(state, group.responder, failure_reply("busy"));
    return;
  }
  with_speech_window(state, [items = std::move(items), group = std::move(group)](
                                core::CoreState& target, const std::optional<std::string>& error) {
    start_with_reply(target, items, group, error);
  });
}

void play_items(core::CoreState& state, std::vector<SpeechItem> items, PlayReaderGroup group) {
  if (group.token != state.speech.current_token || state.quitting) return;
  with_speech_window(state, [items = std::move(items), token = group.token](
                                core::CoreState& target, const std::optional<std::string>& error) {
    play_when_ready(target, items, token, error);
  });
}

void send_play(core::CoreState& state, uint64_t token, const std::vector<SpeechItem>& items) {
  Json list = Json::array();
  for (const SpeechItem& item : items) {
    Json entry = Json::object();
    entry["kind"] = "system";
    entry["text"] = item.text;
    entry["lang"] = item.lang;
    list.push_back(std::move(entry));
  }
  Json group = Json::object();
  group["token"] = token;
  group["items"] = std::move(list);
  // Rate and volume are read when the group is sent, so a change made while the window loaded
  // still applies.
  group["rate"] = state.settings.speakRate;
  group["volume"] = state.settings.speakVolume;
  state.desktop.emit_to_window(kSpeechLabel, "speech:play", group);
}

void answer_pending_reply(core::CoreState& state, uint64_t token, Json answer) {
  auto& pending = state.speech.pending_replies;
  const auto found = pending.find(token);
  if (found == pending.end()) return;
  // The entry is moved out and erased before the reply is sent, so a token is answered at most
  // once. The token is a copy, which lets close_pending_replies pass the key of the very entry
  // erased here.
  PendingReply entry = std::move(found->second);
  pending.erase(found);
  timers::cancel_timer(state.timers, TimerKind::speech_reply(token));
  answer["engine"] = entry.engine;
  send_reply(state, entry.responder, std::move(answer));
}

void close_pending_replies(core::CoreState& state) {
  while (!state.speech.pending_replies.empty())
    answer_pending_reply(state, state.speech.pending_replies.begin()->first,
                         failure_reply("closed"));
}

void handle_speech_channel(core::CoreState& state, const std::string& name,
                           const std::vector<Json>& args) {
  const std::optional<SpeechPageMessage> message = decode_speech_message(name, args);
  if (!message) return;
  std::visit(ipc::Handlers{
                 [&](const SpeechPageReady&) { on_ready(state); },
                 [&](const SpeechStarted& started) { on_started(state, started.token); },
                 [&](const SpeechFinished& finished) { on_done(state, finished); },
             },
             *message);
}

void drop_speech_window(core::CoreState& state, const std::string& text) {
  SpeechState& speech = state.speech;
  const WindowState was = speech.window;
  speech.window_retiring = false;
  if (was == WindowState::absent) return;
  // From here on, started and done messages of the lost page are ignored.
  speech.window = WindowState::absent;
  if (speech.current_token != 0) finish_speech(state, std::nullopt);
  if (was == WindowState::loading) run_jobs(state, take_waiting(speech), text);
}

// Unlike drop_speech_window, this does not end the current group; retire_speech_window calls it
// only when no speech is in progress.
void close_speech_window(core::CoreState& state) {
  if (speech_window_exists(state)) state.desktop.close_window(kSpeechLabel);
  const WindowState was = state.speech.window;
  state.speech.window = WindowState::absent;
  state.speech.window_retiring = false;
  if (was == WindowState::loading) run_jobs(state, take_waiting(state.speech), kClosedText);
}

void retire_speech_window(core::CoreState& state) {
  if (!speech_window_exists(state)) return;
  if (speech_in_progress(state))
    state.speech.window_retiring = true;
  else
    close_speech_window(state);
}

void wake_speech_page(core::CoreState& state) {
  if (state.quitting) return;
  with_speech_window(state, [](core::CoreState& target, const std::optional<std::string>& error) {
    // Nobody waits for an answer to a wake, so a failed window is passed over.
    if (error) return;
    Json wake = Json::object();
    wake["ms"] = kWakeMs;
    target.desktop.emit_to_window(kSpeechLabel, "speech:wake", wake);
    // Token 0 means no current group. The idle time of 300000 ms outlasts the 120000 ms wake.
    if (target.speech.current_token == 0)
      timers::arm_timer(target.timers, TimerKind::speech(SpeechSub::WindowIdleClose),
                        kWindowIdleMs);
  });
}

}  // namespace zorvane::speech
