// The manager methods whose work belongs to books, speech and lookup: each hands over in one
// call.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "books/import.hpp"
#include "books/import_dialog.hpp"
#include "books/reading.hpp"
#include "core/state.hpp"
#include "desktop/context.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "ipc/replies.hpp"
#include "lookup/explain_jobs.hpp"
#include "lookup/player.hpp"
#include "lookup/saved_words.hpp"
#include "manager/arguments.hpp"
#include "manager/window.hpp"
#include "speech/requests.hpp"
#include "speech/window.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/library.hpp"

namespace zorvane::manager {

using ipc::reply_error;
using ipc::send_reply;

namespace {

namespace lib = zv_core::library;

Json speech_refused(const char* reason) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["reason"] = reason;
  return answer;
}

// The speech answer goes to the page's reply slot, with `extra` keys added.
speech::Responder reply_with_speech_answer(std::optional<ReplySlot>& slot, Json extra) {
  auto held = std::make_shared<std::optional<ReplySlot>>(std::move(slot));
  return [held, extra = std::move(extra)](core::CoreState&, const Json& answer) {
    Json out = answer;
    if (out.is_object())
      for (auto& [key, value] : extra.items())
        out[key] = value;
    send_reply(*held, std::move(out));
  };
}

speech::SpeechRequest manager_speech(std::vector<std::string> roles, speech::Responder responder) {
  speech::SpeechRequest request;
  request.responder = std::move(responder);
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
  return static_cast<size_t>(std::floor(core::draw_unit(state) * static_cast<double>(count)));
}

}  // namespace

// Books answer later, once their chapters are read off the core.
books::BookAnswer answer_later(ManagerCall& call) {
  auto slot = std::make_shared<std::optional<ReplySlot>>(std::move(call.reply));
  return [slot](core::CoreState&, Json answer) { send_reply(*slot, std::move(answer)); };
}

// A part of a chapter holds up to a mebibyte of text. As JSON text, a large one is handed into
// the page by the shell's web process module, instead of first becoming a string of the shell's
// own script engine, which would keep every part of a long chapter until it collects them.
books::BookAnswer answer_later_as_text(ManagerCall& call) {
  auto slot = std::make_shared<std::optional<ReplySlot>>(std::move(call.reply));
  return [slot](core::CoreState&, Json answer) {
    send_json_text_reply(*slot, zv_core::json::to_compact(answer));
  };
}

// Argument 2, when it is a [paragraph, byte] pair, asks for the part of the chapter that
// starts there.
void get_book_chapter(ManagerCall& call) {
  const Json& index = value_arg(call, 1);
  const Json& from = value_arg(call, 2);
  std::optional<zv_core::bookshelf::TextSpot> spot;
  if (from.is_array() && from.size() == 2)
    spot = {zv_core::js::number_to_int32(&from[0]), zv_core::js::number_to_int32(&from[1])};
  books::book_chapter(call.state, text_arg(call, 0), zv_core::js::number_to_int32(&index),
                      answer_later_as_text(call), spot);
}

void update_book(ManagerCall& call) {
  send_reply(call.reply, zv_core::bookshelf::update_book(call.state.bookshelf, text_arg(call, 0),
                                                         value_arg(call, 1)));
}

void delete_book(ManagerCall& call) {
  const std::string id = text_arg(call, 0);
  if (books::current_book_id(call.state) == id) books::stop_reading(call.state);
  send_reply(call.reply, books::delete_shelved_book(call.state, id));
}

void read_book(ManagerCall& call) {
  const Json& position = value_arg(call, 1);
  const bool given = zv_core::js::is_truthy(position);
  books::read_book(call.state, text_arg(call, 0), given ? &position : nullptr, answer_later(call));
}

void reader_control(ManagerCall& call) {
  const std::string action = text_arg(call, 0);
  Json answer;
  if (action == "toggle") {
    books::toggle_reading(call.state, answer_later(call));
    return;
  }
  if (action == "back" || action == "forward") {
    answer = books::step_book_position(call.state, action == "back" ? -1 : 1);
  } else if (action == "stop") {
    answer = books::stop_reading(call.state);
  } else if (action == "left") {
    answer = books::return_to_left_position(call.state);
  } else {
    answer = lib::ok_result_json(false, std::nullopt);
  }
  send_reply(call.reply, std::move(answer));
}

void speak_sample(ManagerCall& call) {
  const std::vector<const lib::Deck*> decks = list_speakable_decks(call.state.library);
  if (decks.empty()) {
    send_reply(call.reply, speech_refused("empty"));
    return;
  }
  const lib::Deck& deck = *decks[pick_index(call.state, decks.size())];
  const lib::Card& card = deck.cards[pick_index(call.state, deck.cards.size())];
  speech::SpeechCard spoken{std::string(card.front()),
                            std::string(card.reading()),
                            std::string(card.back()),
                            std::string(card.example()),
                            lib::deck_speech_lang(call.state.library, deck),
                            {}};
  Json extra = Json::object();
  extra["front"] = spoken.front;
  extra["lang"] = spoken.lang;
  speech::request_speech(call.state, std::move(spoken),
                         manager_speech({}, reply_with_speech_answer(call.reply, extra)));
}

void speak_card(ManagerCall& call) {
  const Json& id = value_arg(call, 0);
  std::optional<speech::SpeechCard> card =
      id.is_string() ? engine::find_card_for_speech(call.state, id.get<std::string>())
                     : std::nullopt;
  if (!card) {
    send_reply(call.reply, speech_refused("empty"));
    return;
  }
  std::vector<std::string> roles;
  if (flag_arg(call, 1)) roles = {"word", "example"};
  speech::request_speech(
      call.state, std::move(*card),
      manager_speech(std::move(roles), reply_with_speech_answer(call.reply, Json::object())));
}

void prepare_speech(ManagerCall& call) {
  if (!call.state.quitting) {
    speech::with_speech_window(call.state,
                               [](core::CoreState& state, const std::optional<std::string>& error) {
                                 if (!error) speech::wake_speech_page(state);
                               });
  }
  send_reply(call.reply, true);
}

void lookup_status(ManagerCall& call) {
  lookup::check_player(call.state, flag_arg(call, 0),
                       lookup::ManagerStatusRequest{std::move(call.reply)});
}

void open_lookup_player(ManagerCall& call) {
  lookup::spawn_open_player(call.state, std::move(call.reply));
}

void lookup_explain(ManagerCall& call) {
  lookup_ai::start_manager_explain(call.state, value_arg(call, 0), std::move(call.reply));
}

void lookup_save(ManagerCall& call) {
  send_reply(call.reply, lookup_ai::save_word(call.state, value_arg(call, 0)));
}

void lookup_saved(ManagerCall& call) {
  send_reply(call.reply, lookup::list_saved_terms(call.state, text_arg(call, 0)));
}

namespace {

books::ImportCompletion answering(ManagerCall& call) {
  auto reply = std::make_shared<std::optional<ReplySlot>>(std::move(call.reply));
  return [reply](core::CoreState&, const books::ChosenImport& result) {
    send_reply(*reply, books::chosen_import_json(result));
  };
}

void import_book_chosen_as(ManagerCall& call, books::BookChoice choice) {
  books::import_book_with_dialog(call.state, answering(call), choice);
}

}  // namespace

void import_book(ManagerCall& call) {
  import_book_chosen_as(call, books::BookChoice::file);
}

// With a token the folder is the one the user dragged onto the window; the dialog is skipped.
void import_book_folder(ManagerCall& call) {
  const std::string token = text_arg(call, 0);
  if (token.empty()) {
    import_book_chosen_as(call, books::BookChoice::folder);
    return;
  }
  books::import_chosen_book(call.state, core::take_dropped_file(call.state, token),
                            answering(call));
}

}  // namespace zorvane::manager
