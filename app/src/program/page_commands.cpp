/*
 * Decides which page may run which command, and runs it. dispatch_command() finds the command in
 * kCommands, tests the caller and then the arguments, and calls the handler, which relies on those
 * tests and reads its arguments without checking them again. Some handlers answer on the spot;
 * others post a request or job to the core through context.tx, taking along the responder, often
 * wrapped in a ReplySlot, so the answer can come later from another thread. Book imports,
 * workbooks and dropped files travel as raw bytes beside the JSON arguments.
 */
#include "program/page_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <memory>
#include <utility>

#include "desktop/labels.hpp"
#include "ipc/replies.hpp"
#include "zv_core/base/result.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/base/threads.hpp"
#include "zv_core/books/bookshelf.hpp"

namespace zorvane::program {

namespace {

// Compares ranges rather than using std::isalnum, whose result depends on the locale and which
// must not be given a negative char.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Takes the two characters after a "%", so front() has something to read: "4a" gives 0x4A.
std::optional<unsigned char> parse_escape(std::string_view two) {
  // The usual unsigned parse admits a leading "+", so "+A" reads as 0x0A.
  if (two.front() == '+') two.remove_prefix(1);
  // One "+" has been dropped by now, so "++" and "+-" are refused here.
  if (two.empty() || two.front() == '+' || two.front() == '-') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(two.data(), two.data() + two.size(), value, 16);
  // The end must be reached: for "4g" the parse stops after the "4", and the escape is refused.
  if (error != std::errc() || end != two.data() + two.size() || value > 255) return std::nullopt;
  return static_cast<unsigned char>(value);
}

}  // namespace

bool is_app_page(std::string_view page_url) {
  return shell::classify_page(page_url) == shell::PageOrigin::own;
}

// The prefix is what stands before the first colon and must match in full. Three prefixes belong
// to one window label each; the overlay prefix is open to whatever label is_overlay_label()
// accepts.
bool channel_allowed(std::string_view label, std::string_view channel) {
  const size_t colon = channel.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view prefix = channel.substr(0, colon);
  if (prefix == desktop::kManagerChannel) return label == desktop::kManagerLabel;
  if (prefix == desktop::kCardChannel) return label == desktop::kCardLabel;
  if (prefix == desktop::kSpeechChannel) return label == desktop::kSpeechLabel;
  if (prefix == desktop::kOverlayChannel) return desktop::is_overlay_label(label);
  return false;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    // Two more characters must follow the "%". A "%" that starts no valid escape is kept as text,
    // so "50%" and "%zz" come out unchanged.
    if (text[i] == '%' && text.size() - i >= 3) {
      if (auto byte = parse_escape(text.substr(i + 1, 2))) {
        bytes += static_cast<char>(*byte);
        i += 3;
        continue;
      }
    }
    bytes += text[i];
    ++i;
  }
  // Done after all bytes are joined, since one character may be spread over several escapes:
  // "%E4%B8%AD" is a single character of three bytes.
  return zv_core::text::sanitize_utf8(bytes);
}

// The kinds are the names of pdf.js's own options. The views returned point at string literals, so
// they outlive the call.
std::optional<std::string_view> pdf_asset_folder(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kKinds{{
      {"cMapUrl", "cmaps"},
      {"standardFontDataUrl", "standard_fonts"},
      {"wasmUrl", "wasm"},
  }};
  for (const auto& [known, folder] : kKinds)
    if (kind == known) return folder;
  return std::nullopt;
}

// Without "/" and with no leading ".", neither "../x" nor ".." passes. "a..b" does, being still a
// single name.
bool valid_pdf_asset_name(std::string_view name) {
  if (name.empty()) return false;
  if (!is_ascii_alnum(name.front()) && name.front() != '_') return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

Json workbook_failure() {
  return zv_core::failure_json(zv_core::Error{"broken", "读取文件失败。"});
}

void start_workbook_read(std::optional<std::string> upload, std::optional<ReplySlot> reply,
                         WorkbookReader reader) {
  // Without a reader built into the program every workbook is one it cannot read.
  if (!upload || upload->size() > kWorkbookLimit || !reader) {
    ipc::send_reply(reply, workbook_failure());
    return;
  }
  struct Work {
    std::string bytes;
    std::optional<ReplySlot> reply;
    WorkbookReader reader;
  };
  // Shared with the thread's function so that the reply slot is still at hand here if the thread
  // does not start.
  auto work = std::make_shared<Work>(Work{std::move(*upload), std::move(reply), std::move(reader)});
  // No thread to be had: the page gets the failure answer, the core thread goes on.
  if (!zv_core::threads::start_detached(
          "workbook", [work] { work->reader(std::move(work->bytes), std::move(work->reply)); }))
    ipc::send_reply(work->reply, workbook_failure());
}

std::optional<std::string> read_dropped_file(const std::filesystem::path& path, size_t cap) {
  // Not blocking on open: a pipe put in the file's place would wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> bytes;
  // Asks about the open descriptor, not the path, so the answer holds for the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // With a cap of 100, a file of 500 bytes gives a buffer of 101 and a file of 40 one of 40.
    bytes.emplace(std::min(static_cast<size_t>(status.st_size), cap + 1), '\0');
    size_t got = 0;
    // A file that grew since is read only as far as its size then; one that shrank, as far as
    // it goes.
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      // A signal interrupted the read before it got anything; try again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // A failed read discards the part already read, so the caller does not take a fragment for
        // the file.
        bytes.reset();
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // Cuts off the zero bytes left at the end when the file turned out shorter than its size said.
    if (bytes) bytes->resize(got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace zorvane::program

namespace zorvane::program {

namespace {

using shell::ErrorText;
using shell::Invocation;
using shell::RawBytes;
using shell::Responder;
using zv_core::Json;

constexpr const char* kUnauthorized = "unauthorized sender";
constexpr const char* kInvalidPdfAsset = "invalid pdf asset";
constexpr const char* kNoDroppedFile = "dropped file unreadable";

// What an argument must be for its command to run.
enum class ArgumentKind {
  text,
  list,
  flag_if_given,  // true, false, null or left out
  anything,       // any value, but given
};

struct CommandArgument {
  std::string_view name;  // empty: no argument in this place
  ArgumentKind kind = ArgumentKind::anything;
};

// Null when the arguments are no object or lack the name; a name given as JSON null still yields a
// pointer, to that null. The pointer leads into invocation.args and lasts no longer than it.
const Json* argument(const Invocation& invocation, std::string_view name) {
  if (!invocation.args.is_object()) return nullptr;
  auto it = invocation.args.find(std::string(name));
  return it == invocation.args.end() ? nullptr : &*it;
}

// For "anything" a JSON null counts as given; only a missing name fails.
bool argument_fits(const Json* value, ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::text:
      return value && value->is_string();
    case ArgumentKind::list:
      return value && value->is_array();
    case ArgumentKind::flag_if_given:
      return !value || value->is_null() || value->is_boolean();
    case ArgumentKind::anything:
      return value != nullptr;
  }
  return false;
}

// An argument its command has checked: present and of its kind.
const Json& checked(const Invocation& invocation, std::string_view name) {
  // Dereferences without a test, so a handler may use this only for names its kCommands entry
  // requires. An argument that may be left out, such as "oneway", goes through argument() instead.
  return *argument(invocation, name);
}

std::string checked_text(const Invocation& invocation, std::string_view name) {
  return checked(invocation, name).get<std::string>();
}

// Turns the core's reply into the shell's: an error becomes its message, and a value is passed on
// as ready JSON text, a file or a Json. A further alternative in ReplyValue needs its own branch,
// as std::get<Json> throws on anything else.
ipc::ReplySlot slot_answering(Responder responder) {
  return ipc::ReplySlot([responder](ipc::ReplyResult result) {
    if (!result) {
      responder.answer(ErrorText{result.error().message});
      return;
    }
    ipc::ReplyValue& value = *result;
    if (auto* text = std::get_if<ipc::JsonText>(&value))
      responder.answer(shell::JsonText{std::move(text->text)});
    else if (auto* file = std::get_if<std::shared_ptr<const shell::ReplyFile>>(&value))
      responder.answer(shell::JsonFile{std::move(*file)});
    else
      responder.answer(std::move(std::get<Json>(value)));
  });
}

// Both must hold: the manager window showing some other page is refused. kOwnWindows does not
// single out the manager, so handlers meant for it alone ask here.
bool manager_page(const Invocation& invocation) {
  return invocation.label == desktop::kManagerLabel && program::is_app_page(invocation.page_url);
}

void run_ipc(shell::App&, const CommandContext& context, Invocation& invocation,
             const Responder& responder) {
  const Json& args = checked(invocation, "args");
  const Json* oneway = argument(invocation, "oneway");
  const std::string channel_text = checked_text(invocation, "channel");
  // The table admits the caller to "ipc" as a whole; which channel it may use is decided here,
  // from the channel's prefix.
  if (!program::channel_allowed(invocation.label, channel_text) ||
      !program::is_app_page(invocation.page_url)) {
    responder.answer(ErrorText{kUnauthorized});
    return;
  }
  ipc::PageRequest request;
  request.label = invocation.label;
  request.channel = channel_text;
  request.args.assign(args.begin(), args.end());
  // Missing, null and false all mean that a reply is wanted. A one-way request is posted without a
  // slot and the page gets null at once.
  if (oneway && oneway->is_boolean() && oneway->get<bool>()) {
    context.tx.post(std::move(request));
    responder.answer(Json(nullptr));
    return;
  }
  request.reply.emplace(slot_answering(responder));
  context.tx.post(std::move(request));
}

// Header values that are not plain visible ASCII (or tabs) are ignored.
std::string file_name_header(const Invocation& invocation) {
  auto it = invocation.headers.find("x-file-name");
  if (it == invocation.headers.end()) return {};
  // Read as unsigned, a byte of 0x80 or more is above 0x7E and drops the name; as a signed char it
  // could be negative. Names beyond ASCII have to come percent-encoded.
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  return program::percent_decode(it->second);
}

void run_import_book(shell::App&, const CommandContext& context, Invocation& invocation,
                     const Responder& responder) {
  if (!manager_page(invocation)) {
    responder.answer(ErrorText{kUnauthorized});
    return;
  }
  std::string name = file_name_header(invocation);
  std::optional<ipc::ReplySlot> reply(slot_answering(responder));
  // Answered right here, without troubling the core thread.
  if (invocation.body_over_cap) {
    ipc::send_reply(reply, zv_core::failure_json(zv_core::bookshelf::too_large_error()));
    return;
  }
  // The name, upload and reply slot move into the job, which runs after this handler has returned.
  // A missing upload goes along as nothing, for the hook to deal with.
  context.tx.post_job(ipc::Job([hook = context.hooks.import_book_job, name = std::move(name),
                                upload = std::move(invocation.body),
                                reply = std::move(reply)](core::CoreState& state) mutable {
    // Without a book reader built into the program every file is one it cannot read.
    if (!hook) {
      ipc::send_reply(reply, zv_core::bookshelf::unreadable_result());
      return;
    }
    hook(state, std::move(name), std::move(upload), std::move(reply));
  }));
}

void run_read_xlsx(shell::App&, const CommandContext& context, Invocation& invocation,
                   const Responder& responder) {
  if (!manager_page(invocation)) {
    responder.answer(ErrorText{kUnauthorized});
    return;
  }
  std::optional<ipc::ReplySlot> reply(slot_answering(responder));
  // A missing or oversized upload is not tested here: start_workbook_read() does that on the core
  // thread.
  context.tx.post_job(
      ipc::Job([reader = context.hooks.xlsx_reply, upload = std::move(invocation.body),
                reply = std::move(reply)](core::CoreState&) mutable {
        program::start_workbook_read(std::move(upload), std::move(reply), reader);
      }));
}

void run_dropped_file(shell::App&, const CommandContext& context, Invocation& invocation,
                      const Responder& responder) {
  if (!manager_page(invocation)) {
    responder.answer(ErrorText{kUnauthorized});
    return;
  }
  // Goes through three threads: the main one posts the job, the core trades the token for a path
  // because that needs its state, and a thread of its own reads the file and answers.
  context.tx.post_job(
      ipc::Job([take = context.hooks.take_dropped_file, token = checked_text(invocation, "token"),
                responder](core::CoreState& state) {
        // A missing hook and a token that yields no path end in the same answer.
        std::optional<std::filesystem::path> path = take ? take(state, token) : std::nullopt;
        if (!path) {
          responder.answer(ErrorText{kNoDroppedFile});
          return;
        }
        // A book may be hundreds of megabytes: neither the core nor the main thread waits for it.
        const auto answer = [path = std::move(*path), responder] {
          if (std::optional<std::string> bytes =
                  program::read_dropped_file(path, zv_core::bookshelf::kImportFileCap))
            responder.answer(RawBytes{std::move(*bytes)});
          else
            responder.answer(ErrorText{kNoDroppedFile});
        };
        // The thread's function holds copies of the responder, so the one captured by the job can
        // still answer when no thread starts.
        if (!zv_core::threads::start_detached("dropped-book", answer))
          responder.answer(ErrorText{kNoDroppedFile});
      }));
}

void run_lookup_msg(shell::App&, const CommandContext& context, Invocation& invocation,
                    const Responder& responder) {
  // A message from another window, or without a hook to take it, is dropped; the page gets null
  // either way and cannot tell the difference.
  if (invocation.label == desktop::kLookupLabel && context.hooks.post_page_message)
    context.hooks.post_page_message(context.tx, invocation.page_url, checked(invocation, "msg"));
  responder.answer(Json(nullptr));
}

void run_pdf_asset(shell::App& app, const CommandContext&, Invocation& invocation,
                   const Responder& responder) {
  if (!manager_page(invocation)) {
    responder.answer(ErrorText{kUnauthorized});
    return;
  }
  const auto folder = program::pdf_asset_folder(checked_text(invocation, "kind"));
  const std::string name = checked_text(invocation, "filename");
  if (!folder || !program::valid_pdf_asset_name(name)) {
    responder.answer(ErrorText{kInvalidPdfAsset});
    return;
  }
  // Both parts have passed their checks before they are joined: kind "wasmUrl" and filename
  // "a.wasm" give "/vendor/pdfjs/wasm/a.wasm".
  auto bytes = read_pdf_asset(app, "/vendor/pdfjs/" + std::string(*folder) + "/" + name);
  if (!bytes) {
    responder.answer(ErrorText{kInvalidPdfAsset});
    return;
  }
  responder.answer(RawBytes{std::move(*bytes)});
}

// The pages' own log and test results: checked like any command, then let go.
void run_dev_note(shell::App&, const CommandContext&, Invocation&, const Responder& responder) {
  responder.answer(Json(nullptr));
}

using CommandHandler = void (*)(shell::App&, const CommandContext&, Invocation&, const Responder&);

// A page command: its name as the bridge invokes it, who may invoke it, the arguments it
// takes, and its handler, which runs only once every argument is of its kind.
struct PageCommand {
  std::string_view name;
  shell::PageCallers callers;
  // "ipc" fills all three places; a command with a fourth argument needs a larger array. Places
  // left out have an empty name, which argument_fault() skips.
  std::array<CommandArgument, 3> arguments;
  CommandHandler run;
};

constexpr shell::PageCallers kOwnWindows{.own_windows = true, .lookup = false};
constexpr shell::PageCallers kLookupWindow{.own_windows = false, .lookup = true};
constexpr shell::PageCallers kEveryWindow{.own_windows = true, .lookup = true};

using enum ArgumentKind;

// import_book and read_xlsx carry their upload as the body, not as arguments.
constexpr PageCommand kCommands[] = {
    {"ipc", kOwnWindows, {{{"channel", text}, {"args", list}, {"oneway", flag_if_given}}}, run_ipc},
    {"import_book", kOwnWindows, {}, run_import_book},
    {"read_xlsx", kOwnWindows, {}, run_read_xlsx},
    {"dropped_file", kOwnWindows, {{{"token", text}}}, run_dropped_file},
    {"pdf_asset", kOwnWindows, {{{"kind", text}, {"filename", text}}}, run_pdf_asset},
    {"lookup_msg", kLookupWindow, {{{"msg", anything}}}, run_lookup_msg},
    {"dev_log", kOwnWindows, {{{"msg", text}}}, run_dev_note},
    {"dev_result", kEveryWindow, {{{"id", text}, {"value", anything}}}, run_dev_note},
};

// The first argument not of its kind, named as the page is told it.
std::optional<std::string> argument_fault(const PageCommand& command,
                                          const Invocation& invocation) {
  // Goes in table order and stops at the first fault: an "ipc" call with neither channel nor args
  // is told "invalid args `channel` for command `ipc`".
  for (const CommandArgument& wanted : command.arguments) {
    if (wanted.name.empty() || argument_fits(argument(invocation, wanted.name), wanted.kind))
      continue;
    return "invalid args `" + std::string(wanted.name) + "` for command `" +
           std::string(command.name) + "`";
  }
  return std::nullopt;
}

// The command a window on a page of that address may invoke by that name; nothing for a name
// that is no command or a caller the command does not admit.
const PageCommand* permitted_command(std::string_view label, std::string_view page_url,
                                     std::string_view name) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const PageCommand& entry) { return entry.name == name; });
  // The name is tested first, as found may be dereferenced only when it is not the end.
  if (found == std::end(kCommands) ||
      !shell::is_caller(label, shell::classify_page(page_url), found->callers))
    return nullptr;
  return &*found;
}

}  // namespace

bool command_permitted(std::string_view label, std::string_view page_url,
                       std::string_view command) {
  // Uses the same lookup as dispatch_command(), so the two cannot disagree about a caller.
  return permitted_command(label, page_url, command) != nullptr;
}

// Takes the invocation by value because handlers move the body out of it. The caller is tested
// before the arguments, so a refused one gets the same answer whatever it sent, and the same as
// for an unknown command.
void dispatch_command(shell::App& app, const CommandContext& context, shell::Invocation invocation,
                      shell::Responder responder) {
  const PageCommand* command =
      permitted_command(invocation.label, invocation.page_url, invocation.command);
  if (command == nullptr) {
    responder.answer(ErrorText{kUnauthorized});
    return;
  }
  if (std::optional<std::string> fault = argument_fault(*command, invocation)) {
    responder.answer(ErrorText{std::move(*fault)});
    return;
  }
  command->run(app, context, invocation, responder);
}

std::optional<std::string> read_pdf_asset(const shell::App& app, std::string_view path) {
  return shell::read_asset(app.pages(), path);
}

}  // namespace zorvane::program
