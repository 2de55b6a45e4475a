#pragma once
// The page commands, declared once in one table with who may invoke each and its handler: the
// gate that decides which window may use which channel, the own-origin check, and the raw-byte
// transports of books, workbooks, PDF assets and dropped files.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/channel.hpp"
#include "platform/shell.hpp"

namespace zorvane::program {

using ipc::ReplySlot;
using zv_core::Json;

inline constexpr size_t kWorkbookLimit = 20971520;

// The page is one of the embedded pages: our scheme and the host "localhost".
bool is_app_page(std::string_view page_url);
// Which window may use which channel prefix; a channel without ":" is refused.
bool channel_allowed(std::string_view label, std::string_view channel);
// The file-name decoding of import_book: %XX escapes, then invalid UTF-8 replaced.
std::string percent_decode(std::string_view text);
// The folder of a PDF asset kind, or nothing for an unknown kind.
std::optional<std::string_view> pdf_asset_folder(std::string_view kind);
// A name that cannot leave its folder: a letter, digit or "_" first, then [A-Za-z0-9._-].
bool valid_pdf_asset_name(std::string_view name);
Json workbook_failure();

// The bytes of a dropped file for the page to make a File of. Of a file past the cap (the book
// import's) only the cap and one byte more are read: the page's own size checks then turn the
// file down with their usual message. Nothing for what is not a regular file or cannot be read.
std::optional<std::string> read_dropped_file(const std::filesystem::path& path, size_t cap);

// Reads a workbook on a worker thread and answers through the slot.
using WorkbookReader = std::function<void(std::string bytes, std::optional<ReplySlot> reply)>;
// Runs on the core thread: answers the failure at once for a missing or oversized upload or a
// missing reader, otherwise hands the bytes to a worker thread and returns without waiting.
void start_workbook_read(std::optional<std::string> upload, std::optional<ReplySlot> reply,
                         WorkbookReader reader);

// What the commands hand to other parts of the program. An empty import or workbook hook means
// the program has no reader for those files: each is answered as unreadable.
struct CommandHooks {
  // The book import, run on the core thread; answers through the slot.
  std::function<void(core::CoreState&, std::string name, std::optional<std::string> upload,
                     std::optional<ipc::ReplySlot> reply)>
      import_book_job;
  // The workbook reader, run on its own worker thread.
  program::WorkbookReader xlsx_reply;
  // The dropped file a token names, once (run on the core thread).
  std::function<std::optional<std::filesystem::path>(core::CoreState&, const std::string& token)>
      take_dropped_file;
  // Hands a lookup page's message (with the page's address) to the core.
  std::function<void(const ipc::Tx&, std::string url, Json msg)> post_page_message;
};

struct CommandContext {
  ipc::Tx tx;
  CommandHooks hooks;
};

// Whether a window on a page of that address may invoke the command: the commands' one table
// says who may call each; an unknown command is never permitted.
bool command_permitted(std::string_view label, std::string_view page_url, std::string_view command);

// Runs one page command, or answers "unauthorized sender" to a caller the command does not admit.
// Called on the main thread; ipc, import_book, read_xlsx and dropped_file answer later, from the
// core or a worker, without blocking the main thread.
void dispatch_command(shell::App& app, const CommandContext& context, shell::Invocation invocation,
                      shell::Responder responder);

std::optional<std::string> read_pdf_asset(const shell::App& app, std::string_view path);

}  // namespace zorvane::program
