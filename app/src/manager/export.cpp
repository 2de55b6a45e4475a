/*
 * Turns a deck into JSON or CSV text and saves it through a dialog, and serves two small requests
 * to the file manager. An export builds the whole text and the dialog's settings on the calling
 * thread, then moves them with the reply slot into a detached worker, which therefore needs
 * neither the deck nor the core state. The worker waits for the user's choice, writes the file and
 * answers through the slot.
 */
#include "manager/export.hpp"

#include <filesystem>
#include <system_error>

#include "core/state.hpp"
#include "desktop/labels.hpp"
#include "desktop/types.hpp"
#include "ipc/replies.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/base/threads.hpp"

namespace zorvane::manager {

using ipc::reply_error;
using ipc::send_reply;

namespace {

using zv_core::Json;
using zv_core::library::Card;
using zv_core::library::Deck;

// Spreadsheet programs commonly need this mark to read the CSV as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
// The column order is that of the fields array in deck_csv_text; change both together.
constexpr std::string_view kCsvHeader = "front,reading,back,example,note";
constexpr std::string_view kRefusedInNames = "\\/:*?\"<>|";

Json exported_card(const Card& card) {
  Json out = Json::object();
  out["front"] = card.front();
  out["reading"] = card.reading();
  out["back"] = card.back();
  out["example"] = card.example();
  out["note"] = card.note();
  // Written only when set. The CSV has no column for it, so only the JSON form keeps an accent.
  if (const auto accent = card.accent()) out["accent"] = *accent;
  return out;
}

void append_csv_field(std::string& out, std::string_view field) {
  // Only a field holding a quote, a comma or a line break is quoted, with its own quotes doubled:
  // a "b" becomes "a ""b""", while plain text goes out unchanged.
  if (field.find_first_of("\",\n\r") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string deck_file_text(const Deck& deck) {
  Json file = Json::object();
  file["app"] = "zorvane";
  file["version"] = 1;
  file["name"] = deck.name;
  Json cards = Json::array();
  for (const Card& card : deck.cards)
    cards.push_back(exported_card(card));
  file["cards"] = std::move(cards);
  return zv_core::json::serialize(file, zv_core::json::Form::pretty);
}

std::string deck_csv_text(const Deck& deck) {
  std::string out(kByteOrderMark);
  out += kCsvHeader;
  out += kLineEnd;
  for (const Card& card : deck.cards) {
    const std::string_view fields[] = {card.front(), card.reading(), card.back(), card.example(),
                                       card.note()};
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) out += ',';
      append_csv_field(out, fields[i]);
    }
    out += kLineEnd;
  }
  return out;
}

std::string proposed_file_name(std::string_view deck_name, std::string_view extension) {
  std::string name(deck_name);
  // Working byte by byte leaves Chinese names whole, since no byte of a multi-byte UTF-8 character
  // equals an ASCII one. With the extension csv, "N5/N4" becomes "N5_N4.csv".
  for (char& c : name)
    if (kRefusedInNames.find(c) != std::string_view::npos) c = '_';
  name += '.';
  name += extension;
  return name;
}

}  // namespace zorvane::manager

namespace zorvane::manager {

namespace {

Json not_saved() {
  Json answer = Json::object();
  answer["saved"] = false;
  return answer;
}

// On the worker: the user's choice, then the whole text written over whatever is there.
void run_save_dialog(const desktop::DesktopPorts::SaveDialog& save_dialog,
                     const shell::FileDialogSpec& spec, const std::string& text,
                     std::optional<ReplySlot>& reply) {
  const std::optional<std::filesystem::path> chosen = save_dialog(spec);
  // A relative path would depend on the process's working directory, so it counts as no choice,
  // like a cancelled dialog.
  if (!chosen || chosen->empty() || !chosen->is_absolute()) {
    send_reply(reply, not_saved());
    return;
  }
  // A failed write answers with an error and not {"saved": false}, so the page can tell it from a
  // cancelled dialog.
  if (const zv_core::Result<void> saved = zv_core::store::save_file(*chosen, text); !saved) {
    reply_error(reply, saved.error().message);
    return;
  }
  Json answer = Json::object();
  answer["saved"] = true;
  // A file name may hold bytes that are not valid UTF-8, which JSON text cannot carry.
  answer["path"] = zv_core::text::sanitize_utf8(chosen->native());
  send_reply(reply, std::move(answer));
}

// The dialog waits for the user, so the core hands it to a thread of its own; a thread that
// cannot start drops the slot, which the page reads as the core not answering.
void spawn_dialog_worker(desktop::DesktopPorts::SaveDialog save_dialog, shell::FileDialogSpec spec,
                         std::string text, std::optional<ReplySlot> reply) {
  // The closure owns all it uses because the detached thread can outlive this call; it is mutable
  // so that the slot can be passed on as a changeable reference.
  const bool started = zv_core::threads::start_detached(
      "save-dialog",
      [save_dialog = std::move(save_dialog), spec = std::move(spec), text = std::move(text),
       reply = std::move(reply)]() mutable { run_save_dialog(save_dialog, spec, text, reply); });
  if (!started) zv_core::log::line("[manager] 开不了线程");
}

}  // namespace

void export_deck(core::CoreState& state, const std::string& deck_id, const std::string& format,
                 std::optional<ReplySlot> reply) {
  // Points into the library, so it is used only until this function returns and is not handed to
  // the worker.
  const zv_core::library::Deck* deck = zv_core::library::find_deck(state.library.decks, deck_id);
  if (deck == nullptr || !state.desktop.save_dialog) {
    send_reply(reply, not_saved());
    return;
  }
  // Any format other than "csv" exports as JSON.
  const bool csv = format == "csv";
  shell::FileDialogSpec spec;
  spec.title = "导出词库";
  spec.proposed_name = manager::proposed_file_name(deck->name, csv ? "csv" : "json");
  spec.folder =
      state.desktop.documents_folder ? state.desktop.documents_folder() : std::filesystem::path();
  spec.filter_name = csv ? "CSV 表格" : "JSON";
  spec.extensions = {csv ? "csv" : "json"};
  spec.parent_label = desktop::kManagerLabel;
  std::string text = csv ? manager::deck_csv_text(*deck) : manager::deck_file_text(*deck);
  spawn_dialog_worker(state.desktop.save_dialog, std::move(spec), std::move(text),
                      std::move(reply));
}

void reveal_file(core::CoreState& state, const std::string& path) {
  // The empty check comes first because front() on an empty string is undefined.
  if (path.empty() || path.front() != '/' || !state.desktop.reveal_file) return;
  state.desktop.reveal_file(path);
}

void open_data_dir(core::CoreState& state) {
  std::error_code ignored;
  // An existing folder is no error here; after a failure the opening is still tried.
  std::filesystem::create_directories(state.data_folder, ignored);
  if (state.desktop.open_folder) state.desktop.open_folder(state.data_folder);
}

}  // namespace zorvane::manager
