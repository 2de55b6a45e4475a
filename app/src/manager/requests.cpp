/*
 * Turns a method name and a list of JSON arguments into a call on the core state and an answer for
 * the manager page. handle_manager_request looks the name up in kMethods, read_arguments brings
 * the arguments to the kinds that row declares, and the handler receives them in a ManagerCall
 * with the state and the reply slot. Handlers read them through text_arg, value_arg and flag_arg,
 * which throw when handler and row disagree. The deck and card handlers here change the library
 * first, then call progress_changed if progress moved, then after_change, and reply last. The same
 * table supplies the names for the page's bridge.
 */
#include "manager/requests.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/notices.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/shortcuts.hpp"
#include "ipc/replies.hpp"
#include "manager/arguments.hpp"
#include "manager/card_rows.hpp"
#include "manager/export.hpp"
#include "manager/snapshot.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::manager {

using ipc::reply_error;
using ipc::send_reply;

namespace lib = zv_core::library;

namespace {

constexpr zv_core::store::Millis kProgressSaveDelay{400};

// After a library change: the iCloud Drive copy, the tray and the state push.
void after_change(ManagerCall& call) {
  // Reached even when a request changed nothing: delete_deck with an unknown id still schedules an
  // export.
  core::schedule_cloud_export(call.state);
}

// Call this once the progress entries have been altered: it marks the progress store for saving
// after the delay and flags the library as having something to export. It schedules no export
// itself, so reset_deck and set_cards_state go on to after_change.
void progress_changed(lib::Library& library) {
  zv_core::store::mark_dirty(library.progress_store, kProgressSaveDelay,
                             zv_core::store::Clock::now());
  library.export_pending = true;
}

void get_state(ManagerCall& call) {
  Json snapshot = manager::build_state_snapshot(call.state);
  // The exchange empties the pending view as it reads it, so a second getState answers with a null
  // view. The snapshot itself never carries the view, which is why updateSettings can answer with
  // one and leave a pending view in place.
  std::optional<std::string> view = std::exchange(call.state.pending_manager_view, std::nullopt);
  snapshot["view"] = view ? Json(*view) : Json(nullptr);
  send_reply(call.reply, std::move(snapshot));
}

// Argument n as a position among `count` rows: a finite JSON number rounded down and kept within
// 0..count; `fallback` when it is anything else.
size_t row_position_arg(const ManagerCall& call, size_t n, size_t count, size_t fallback) {
  const Json& value = value_arg(call, n);
  const double number = value.is_number() ? value.get<double>() : std::nan("");
  // Catches the NaN that stands for a non-number above, as well as infinities. Clamping comes
  // before the cast because converting a negative or oversized double to size_t is undefined.
  if (!std::isfinite(number)) return fallback;
  return static_cast<size_t>(std::clamp(std::floor(number), 0.0, static_cast<double>(count)));
}

// The whole deck, or the rows from argument 1 up to argument 2 when given: a large deck reaches
// the page in parts, so that no single answer holds the page up for long.
void get_cards(ManagerCall& call) {
  const lib::Library& library = call.state.library;
  shell::ReplyText text;
  const lib::Deck* deck = lib::find_deck(library.decks, text_arg(call, 0));
  std::span<const lib::Card> cards;
  // An unknown deck leaves the span empty, so both positions come out as 0 and the answer is
  // written from no rows.
  if (deck != nullptr) cards = deck->cards;
  const size_t from = row_position_arg(call, 1, cards.size(), 0);
  // The end is exclusive and never falls below the start, since to - from would otherwise wrap
  // round. With 10 cards, arguments 2.7 and 5 give rows 2, 3 and 4; arguments 8 and 3 give from =
  // 8, to = 8 and no rows.
  const size_t to = std::max(from, row_position_arg(call, 2, cards.size(), cards.size()));
  manager::write_card_rows(library, cards.subspan(from, to - from), text);
  send_reply_text(call.reply, text);
}

// The progress numbers of the cards whose ids are the strings of argument 0: the page refreshes
// the rows it shows without taking the whole deck again.
void get_card_progress(ManagerCall& call) {
  std::vector<std::string> ids;
  // Anything but an array leaves the id list empty, and entries that are not strings are passed
  // over. Order and repeats are kept as the page sent them.
  if (const Json& list = value_arg(call, 0); list.is_array()) {
    for (const Json& id : list)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  shell::ReplyText text;
  manager::write_progress_rows(call.state.library, ids, text);
  send_reply_text(call.reply, text);
}

void create_deck(ManagerCall& call) {
  const lib::Deck deck = lib::create_deck(call.state.library, value_arg(call, 0));
  after_change(call);
  send_reply(call.reply, deck.id);
}

void update_deck(ManagerCall& call) {
  // An id that matches no deck gives an empty optional, which the page receives as false.
  const bool found =
      lib::update_deck(call.state.library, text_arg(call, 0), value_arg(call, 1)).has_value();
  after_change(call);
  send_reply(call.reply, found);
}

void delete_deck(ManagerCall& call) {
  const bool removed = lib::delete_deck(call.state.library, text_arg(call, 0));
  after_change(call);
  send_reply(call.reply, removed);
}

void reset_deck(ManagerCall& call) {
  lib::Library& library = call.state.library;
  const lib::Deck* deck = lib::find_deck(library.decks, text_arg(call, 0));
  if (deck != nullptr) {
    // Progress is kept per card id for the whole library, not per deck, so the deck's ids are
    // gathered first and every entry with one of them is removed. A card with the same id in
    // another deck loses its progress too.
    lib::IdSet ids;
    for (const lib::Card& card : deck->cards)
      ids.emplace(card.id());
    lib::remove_progress_entries(library.progress.cards,
                                 [&](const std::string& id) { return ids.count(id) > 0; });
    progress_changed(library);
  }
  after_change(call);
  send_reply(call.reply, deck != nullptr);
}

void import_cards(ManagerCall& call) {
  const Json& options = value_arg(call, 0);
  const Json* cards = options.is_object() ? zv_core::js::member(options, "cards") : nullptr;
  // Nothing to import is answered with zero counts and a null deckId before any deck is made, so
  // an empty import leaves no empty deck behind.
  if (cards == nullptr || !cards->is_array() || cards->empty()) {
    send_reply(
        call.reply,
        Json{{"deckId", nullptr}, {"added", 0}, {"skipped", 0}, {"full", 0}, {"unreadable", 0}});
    return;
  }
  lib::Library& library = call.state.library;
  const Json* wanted = zv_core::js::member(options, "deckId");
  // A deckId that is missing, not a string or unknown leaves this null, and the cards then go into
  // a newly created deck instead of being refused.
  const lib::Deck* known = wanted && wanted->is_string()
                               ? lib::find_deck(library.decks, wanted->get<std::string>())
                               : nullptr;
  std::string deck_id;
  if (known != nullptr) {
    // Copied rather than used through the pointer, because the id is still needed for the reply
    // after add_cards has changed the library that the pointer leads into.
    deck_id = known->id;
  } else {
    const Json* name = zv_core::js::member(options, "newDeckName");
    deck_id = lib::create_deck(library, Json{{"name", name ? *name : Json(nullptr)}}).id;
  }
  // Judged by JavaScript truthiness, so 1 counts as yes; a missing option means no.
  const Json* skip = zv_core::js::member(options, "skipExisting");
  const lib::AddCardsResult added =
      lib::add_cards(library, deck_id, *cards, skip != nullptr && zv_core::js::is_truthy(*skip));
  after_change(call);
  send_reply(call.reply, Json{{"deckId", deck_id},
                              {"added", added.added},
                              {"skipped", added.skipped},
                              {"full", added.full},
                              {"unreadable", added.unreadable}});
}

void add_card(ManagerCall& call) {
  // add_cards takes a list, so the single card is wrapped in an array of one.
  Json one = Json::array();
  one.push_back(value_arg(call, 1));
  const std::string deck_id = text_arg(call, 0);
  const lib::AddCardsResult added = lib::add_cards(call.state.library, deck_id, one, false);
  // An added card is the deck's last.
  const Json card =
      added.added == 0
          ? Json(nullptr)
          : lib::card_json(lib::find_deck(call.state.library.decks, deck_id)->cards.back());
  after_change(call);
  send_reply(call.reply, card);
}

void update_card(ManagerCall& call) {
  const std::optional<lib::Card> card = lib::update_card(call.state.library, text_arg(call, 0),
                                                         text_arg(call, 1), value_arg(call, 2));
  after_change(call);
  send_reply(call.reply, card ? lib::card_json(*card) : Json(nullptr));
}

void delete_cards(ManagerCall& call) {
  const size_t removed =
      lib::delete_cards(call.state.library, text_arg(call, 0), value_arg(call, 1));
  after_change(call);
  send_reply(call.reply, removed);
}

// Only the states 1 and 2, given as numbers; ids are the strings among argument 1.
size_t change_cards_state(lib::Library& library, const std::string& deck_id, const Json& ids,
                          const Json& state) {
  if (!state.is_number() || !ids.is_array()) return 0;
  const double wanted = state.get<double>();
  // Compared as a double before the cast to int, so 1.5 is refused rather than cut down to 1.
  if (wanted != 1 && wanted != 2) return 0;
  const lib::Deck* deck = lib::find_deck(library.decks, deck_id);
  if (deck == nullptr) return 0;
  // A set, so an id sent twice is handled once. Given "a", "a" and "x" for a deck holding "a" and
  // "b", only "a" reaches set_card_state and the result is at most 1.
  lib::IdSet chosen;
  for (const Json& id : ids)
    if (id.is_string()) chosen.insert(id.get<std::string>());
  // The matching ids are copied out before any state is set, so the deck's cards are not being
  // walked while set_card_state works on the library.
  std::vector<std::string> in_deck;
  for (const lib::Card& card : deck->cards)
    if (chosen.count(std::string(card.id())) > 0) in_deck.emplace_back(card.id());
  size_t changed = 0;
  for (const std::string& id : in_deck)
    if (lib::set_card_state(library, id, static_cast<int>(wanted))) ++changed;
  if (changed > 0) progress_changed(library);
  return changed;
}

void set_cards_state(ManagerCall& call) {
  const size_t changed = change_cards_state(call.state.library, text_arg(call, 0),
                                            value_arg(call, 1), value_arg(call, 2));
  after_change(call);
  send_reply(call.reply, changed);
}

void export_deck(ManagerCall& call) {
  // The reply slot is handed over to the export, which answers from there on; this handler must
  // not send anything itself.
  manager::export_deck(call.state, text_arg(call, 0), text_arg(call, 1), std::move(call.reply));
}

void reveal_file(ManagerCall& call) {
  // Answered before the file is revealed, so the page does not wait for it and learns nothing of
  // the outcome.
  send_reply(call.reply, nullptr);
  manager::reveal_file(call.state, text_arg(call, 0));
}

void update_settings(ManagerCall& call) {
  call.state.conductor.update_settings(call.state, value_arg(call, 0));
  // Built after the update, so the page gets the settings as they now stand rather than the values
  // it sent.
  send_reply(call.reply, manager::build_state_snapshot(call.state));
}

void snooze(ManagerCall& call) {
  call.state.conductor.snooze(call.state, value_arg(call, 0));
  send_reply(call.reply, nullptr);
}

void resume(ManagerCall& call) {
  call.state.conductor.run_named_action(call.state, "resume");
  send_reply(call.reply, nullptr);
}

void dismiss_notices(ManagerCall& call) {
  core::dismiss_notices(call.state);
  send_reply(call.reply, nullptr);
}

void preview(ManagerCall& call) {
  send_reply(call.reply, engine::preview_card(call.state));
}

void suspend_shortcut(ManagerCall& call) {
  // The flag has to be set before the shortcuts are registered again, the same order
  // lift_shortcut_suspension keeps when it ends the suspension.
  call.state.shortcuts.suspended = zv_core::js::is_truthy(value_arg(call, 0));
  display::register_shortcuts(call.state);
  send_reply(call.reply, nullptr);
}

void open_data_dir(ManagerCall& call) {
  manager::open_data_dir(call.state);
  send_reply(call.reply, "");
}

void restart(ManagerCall& call) {
  const Json& view = value_arg(call, 0);
  // The reply goes out before the restart is posted, while the page is still there to receive it.
  // A view that is not a string becomes no view.
  send_reply(call.reply, true);
  call.state.conductor.post_restart(
      call.state.tx,
      view.is_string() ? std::optional<std::string>(view.get<std::string>()) : std::nullopt);
}

// A manager method: its name as the page calls it, its handler, and its arguments' kinds.
struct NamedMethod {
  std::string_view name;
  ManagerMethod method;
  ArgumentKinds arguments{};
};

using enum Arg;

// Each row's kinds must match what its handler reads: a handler asking for another kind or a
// further position throws at the call. Adding a row also makes the method callable from the page,
// as the bridge's names come from here.
constexpr NamedMethod kMethods[] = {
    {"getState", get_state, {}},
    {"getCards", get_cards, {text, value, value}},
    {"getCardProgress", get_card_progress, {value}},
    {"createDeck", create_deck, {value}},
    {"updateDeck", update_deck, {text, value}},
    {"deleteDeck", delete_deck, {text}},
    {"resetDeck", reset_deck, {text}},
    {"importCards", import_cards, {value}},
    {"addCard", add_card, {text, value}},
    {"updateCard", update_card, {text, text, value}},
    {"deleteCards", delete_cards, {text, value}},
    {"setCardsState", set_cards_state, {text, value, value}},
    {"exportDeck", export_deck, {text, text}},
    {"revealFile", reveal_file, {text}},
    {"speakSample", speak_sample, {}},
    {"speakCard", speak_card, {value, flag}},
    {"prepareSpeech", prepare_speech, {}},
    {"updateSettings", update_settings, {value}},
    {"snooze", snooze, {value}},
    {"resume", resume, {}},
    {"dismissNotices", dismiss_notices, {}},
    {"preview", preview, {}},
    {"suspendShortcut", suspend_shortcut, {value}},
    {"openDataDir", open_data_dir, {}},
    {"restart", restart, {value}},
    {"getBookChapter", get_book_chapter, {text, value, value}},
    {"updateBook", update_book, {text, value}},
    {"deleteBook", delete_book, {text}},
    {"readBook", read_book, {text, value}},
    {"readerControl", reader_control, {text}},
    {"lookupStatus", lookup_status, {flag}},
    {"openLookupPlayer", open_lookup_player, {}},
    {"lookupExplain", lookup_explain, {value}},
    {"lookupSave", lookup_save, {value}},
    {"lookupSaved", lookup_saved, {text}},
    {"importBook", import_book, {}},
    {"importBookFolder", import_book_folder, {text}},
};

}  // namespace

// Gives exactly one entry per declared kind, stopping at the first none. Missing arguments start
// as null and surplus ones are dropped. A wrong type becomes an empty string for text and false
// for flag, while value passes through. For text, value, value, the input "d1", 3 gives "d1", 3,
// null.
std::vector<Json> read_arguments(const ArgumentKinds& kinds, std::vector<Json> given) {
  std::vector<Json> read;
  for (size_t n = 0; n < kinds.size() && kinds[n] != Arg::none; ++n) {
    Json value = n < given.size() ? std::move(given[n]) : Json(nullptr);
    switch (kinds[n]) {
      case Arg::text:
        read.push_back(value.is_string() ? std::move(value) : Json(""));
        break;
      case Arg::flag:
        read.push_back(value.is_boolean() && value.get<bool>());
        break;
      default:
        read.push_back(std::move(value));
    }
  }
  return read;
}

namespace {

// A handler reading what its row does not declare is a fault of the table, not of the page.
const Json& declared_arg(const ManagerCall& call, size_t n, Arg kind) {
  // The size test comes first and also bounds the kinds lookup, since args holds one entry per
  // declared kind.
  if (n >= call.args.size() || call.kinds[n] != kind)
    throw std::logic_error("a manager method reads an argument its row does not declare");
  return call.args[n];
}

}  // namespace

std::string text_arg(const ManagerCall& call, size_t n) {
  return declared_arg(call, n, Arg::text).get<std::string>();
}

// The reference points into the call's arguments, which last only until the handler returns; work
// that finishes later needs its own copy.
const Json& value_arg(const ManagerCall& call, size_t n) {
  return declared_arg(call, n, Arg::value);
}

bool flag_arg(const ManagerCall& call, size_t n) {
  return declared_arg(call, n, Arg::flag).get<bool>();
}

std::vector<std::string_view> manager_method_names() {
  std::vector<std::string_view> names;
  for (const NamedMethod& entry : kMethods)
    names.push_back(entry.name);
  return names;
}

std::string bridge_declarations() {
  Json names = Json::array();
  for (const NamedMethod& entry : kMethods)
    names.push_back(std::string(entry.name));
  // A JSON array of strings is also a JavaScript array literal, so the result runs as a script:
  // const managerMethods = ["getState","getCards",...];
  return "const managerMethods = " + zv_core::json::to_compact(names) + ";\n";
}

void handle_manager_request(core::CoreState& state, const std::string& name, std::vector<Json> args,
                            std::optional<ReplySlot> reply) {
  const auto found = std::find_if(std::begin(kMethods), std::end(kMethods),
                                  [&](const NamedMethod& entry) { return entry.name == name; });
  if (found == std::end(kMethods)) {
    reply_error(reply, "unknown method: " + name);
    return;
  }
  // Kept in a local so that the arguments outlive the handler's whole run.
  const std::vector<Json> read = read_arguments(found->arguments, std::move(args));
  ManagerCall call{state, found->arguments, read, reply};
  found->method(call);
}

}  // namespace zorvane::manager
