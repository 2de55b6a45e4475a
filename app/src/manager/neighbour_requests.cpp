// The manager methods whose work belongs to books, speech and lookup. Each hands over in one
// call; where that subsystem does not yet answer, the method answers as that subsystem does
// when it cannot act, so the page never waits on a request.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "books/import_dialog.hpp"
#include "books/reading.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "ipc/replies.hpp"
#include "manager/arguments.hpp"
#include "manager/window.hpp"
#include "platform/context.hpp"
#include "speech/requests.hpp"
#include "vocab/library.hpp"

namespace zorvane::ipc {

namespace {

namespace lib = zv_core::library;

Json speech_refused(const char* reason) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["reason"] = reason;
  return answer;
}

// The speech service answers a request it accepted with {"ok": true, "queued": true}.
Json speech_queued() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["queued"] = true;
  return answer;
}

speech::SpeechRequest manager_speech(std::vector<std::string> roles) {
  speech::SpeechRequest request;
  request.what = roles.empty() ? speech::SpeechWhat::whole_card : speech::SpeechWhat::roles;
  request.roles = std::move(roles);
  // Not a hover, so the microphone rule does not silence the manager's speak buttons.
  request.user = true;
  request.idle_start = true;
  request.hover = false;
  return request;
}

// The enabled decks that hold a card, in deck order.
std::vector<const lib::Deck*> list_speakable_decks(const lib::Library& library) {
  std::vector<const lib::Deck*> decks;
  for (const lib::Deck& deck : library.decks)
    if (deck.enabled && !deck.cards.empty()) decks.push_back(&deck);
  return decks;
}

size_t pick_index(core::CoreState& state, size_t count) {
  return static_cast<size_t>(std::floor(engine::draw_unit(state) * static_cast<double>(count)));
}

Json reader_not_applied() {
  return lib::ok_result_json(false, std::nullopt);
}

}  // namespace

void get_book_chapter(ManagerCall& call) {
  send_reply(call.reply, nullptr);
}

void update_book(ManagerCall& call) {
  send_reply(call.reply, false);
}

void delete_book(ManagerCall& call) {
  send_reply(call.reply, false);
}

void read_book(ManagerCall& call) {
  core::read_book(call.state, get_string_arg(call, 0));
  send_reply(call.reply, reader_not_applied());
}

void reader_control(ManagerCall& call) {
  const std::string action = get_string_arg(call, 0);
  if (action == "toggle") {
    core::toggle_reading(call.state);
  } else if (action == "back" || action == "forward") {
    core::step_book_position(call.state, action == "back" ? -1 : 1);
  } else if (action == "stop") {
    core::stop_reading(call.state);
  } else if (action == "left") {
    core::return_to_left_position(call.state);
  }
  send_reply(call.reply, reader_not_applied());
}

void speak_sample(ManagerCall& call) {
  const std::vector<const lib::Deck*> decks = list_speakable_decks(call.state.library);
  if (decks.empty()) {
    send_reply(call.reply, speech_refused("empty"));
    return;
  }
  const lib::Deck& deck = *decks[pick_index(call.state, decks.size())];
  const lib::Card& card = deck.cards[pick_index(call.state, deck.cards.size())];
  speech::SpeechCard spoken{card.front,
                            card.reading,
                            card.back,
                            card.example,
                            lib::deck_speech_lang(call.state.library, deck),
                            {}};
  Json answer = speech_queued();
  answer["front"] = spoken.front;
  answer["lang"] = spoken.lang;
  speech::request_speech(call.state, std::move(spoken), manager_speech({}));
  send_reply(call.reply, std::move(answer));
}

void speak_card(ManagerCall& call) {
  const Json& id = get_value_arg(call, 0);
  std::optional<speech::SpeechCard> card =
      id.is_string() ? engine::find_card_for_speech(call.state, id.get<std::string>())
                     : std::nullopt;
  if (!card) {
    send_reply(call.reply, speech_refused("empty"));
    return;
  }
  std::vector<std::string> roles;
  if (is_exactly_true(call, 1)) roles = {"word", "example"};
  speech::request_speech(call.state, std::move(*card), manager_speech(std::move(roles)));
  send_reply(call.reply, speech_queued());
}

void prepare_speech(ManagerCall& call) {
  send_reply(call.reply, true);
}

void lookup_status(ManagerCall& call) {
  const bool player = call.state.settings.lookupSource == "player";
  Json answer = Json::object();
  answer["ok"] = !player;
  answer["source"] = player ? "player" : "ai";
  answer["origin"] = player ? std::string(manager::kPlayerOrigin)
                            : std::string(shell::kScheme) + "://" + std::string(shell::kHost);
  answer["path"] = player ? "/reader.html" : "/renderer/lookup/index.html";
  send_reply(call.reply, std::move(answer));
}

void open_lookup_player(ManagerCall& call) {
  send_reply(call.reply, false);
}

void lookup_explain(ManagerCall& call) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = "这个版本没有带 AI 解释。";
  send_reply(call.reply, std::move(answer));
}

void lookup_save(ManagerCall& call) {
  send_reply(call.reply, lib::ok_result_json(false, std::nullopt));
}

void lookup_saved(ManagerCall& call) {
  send_reply(call.reply, Json::array());
}

void import_book(ManagerCall& call) {
  auto reply = std::make_shared<std::optional<ReplySlot>>(std::move(call.reply));
  core::import_book_with_dialog(call.state,
                                [reply](Json answer) { send_reply(*reply, std::move(answer)); });
}

}  // namespace zorvane::ipc
