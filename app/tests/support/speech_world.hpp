/*
 * Lets a test play both sides of speech on its own thread, with no core loop running. A request
 * goes in through ask, page_ready and page_done feed in what the page would report, and sent and
 * groups_played read back what went out to it. Messages posted to the core wait in the channel
 * until replies() routes them, so a test calls that before it judges the answers.
 */
#pragma once
// A core state on a hand-moved clock and the recording desktop, where the speech window opens
// once built and what it is sent is kept; the test plays its page's answers.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conductor/thread.hpp"
#include "core_fixture.hpp"
#include "fake_desktop.hpp"
#include "speech/requests.hpp"

namespace zorvane::testing {

using speech::Json;
using speech::kSpeechLabel;
using speech::Responder;
using speech::SpeechCard;
using speech::SpeechRequest;
using speech::SpeechWhat;

struct SpeechWorld {
  SpeechWorld() : channel(ipc::make_core_channel()) {
    clock = std::make_shared<ManualClock>();
    core::CoreEnvironment environment;
    environment.clock = clock;
    // Holds its own copy of the path, so the callback does not refer back to this object.
    environment.helper_folder = [path = folder.path()] { return path; };
    state = std::make_unique<core::CoreState>(channel.first, folder.path(), environment);
    conductor::connect_conductor_calls(*state);
    // Ports are put into a state that already exists, so this has to follow its construction.
    desktop.install(state->desktop);
    // A constant in place of random bits makes each run take the same choices.
    state->random_bits = [] { return uint64_t{0}; };
    state->settings.speakBack = true;
    state->settings.speakExample = true;
    state->settings.content = "front,back";
  }

  static SpeechCard card(const std::string& id, const std::string& front = "apple") {
    return SpeechCard{front, "", "苹果", "I like apples. 我喜欢苹果。", "en-US", id};
  }

  // What the responder heard, after the posted replies ran.
  std::vector<Json>& replies() {
    // Runs until the channel is empty, so a message posted while another is being routed is
    // handled in the same call.
    while (auto message = channel.second.try_receive())
      conductor::route_message(*state, std::move(*message));
    return heard_;
  }

  Responder responder() {
    // Captures this object, so it must stay alive and in place while a request can still answer.
    // Answers to all requests land in one list, in the order they come.
    return [this](core::CoreState&, const Json& reply) { heard_.push_back(reply); };
  }

  void ask(SpeechCard speech_card, SpeechRequest request) {
    // Replaces any responder the caller had set.
    request.responder = responder();
    speech::request_speech(*state, std::move(speech_card), std::move(request));
  }

  static SpeechRequest automatic(std::vector<std::string> roles, bool idle_start,
                                 std::optional<std::string> trigger = std::nullopt,
                                 std::optional<std::vector<std::string>> expected = std::nullopt) {
    SpeechRequest request;
    request.what = SpeechWhat::roles;
    request.roles = std::move(roles);
    request.idle_start = idle_start;
    request.trigger = std::move(trigger);
    request.expected = std::move(expected);
    return request;
  }

  static SpeechRequest user(bool hover = false) {
    SpeechRequest request;
    request.user = true;
    request.hover = hover;
    request.idle_start = true;
    return request;
  }

  void page_ready() { speech::handle_speech_channel(*state, "ready", {}); }

  // The token names the group being answered; spoke is Json, so a test can also send something
  // other than a boolean.
  void page_done(uint64_t token, Json spoke = true) {
    Json answer = Json::object();
    answer["token"] = token;
    answer["spoke"] = std::move(spoke);
    speech::handle_speech_channel(*state, "done", {answer});
  }

  // What the speech window's page was sent, in order.
  std::vector<Emitted> sent() const { return desktop.pushed_to(kSpeechLabel); }
  bool window_open() const { return desktop.windows.count(kSpeechLabel) > 0; }

  // The texts of the items of every group sent, in order.
  std::vector<std::vector<std::string>> groups_played() const {
    // One play message with the items "apple" and "苹果" gives {{"apple", "苹果"}}; a message without
    // items still adds an empty group.
    std::vector<std::vector<std::string>> out;
    for (const Emitted& emit : sent()) {
      if (emit.channel != "speech:play") continue;
      std::vector<std::string> texts;
      for (const Json& item : emit.payload["items"])
        texts.push_back(item["text"].get<std::string>());
      out.push_back(texts);
    }
    return out;
  }

  static Json failure(const char* reason) { return speech::failure_reply(reason); }
  static Json queued() { return Json{{"ok", true}, {"queued", true}}; }

  FakeDesktop desktop;
  TempFolder folder;
  std::shared_ptr<ManualClock> clock;
  std::pair<ipc::Tx, ipc::Rx> channel;
  // Declared after the desktop, folder and channel, so it is destroyed before them.
  std::unique_ptr<core::CoreState> state;
  std::vector<Json> heard_;
};

}  // namespace zorvane::testing
