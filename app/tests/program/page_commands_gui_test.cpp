// Page commands with raw bodies and raw answers, through real pages.

#include "gui_support.hpp"
#include "program/page_commands.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

// Calls the page commands from JavaScript in real windows and checks both the answer the page gets
// and, through the fixture's event log, what reached the native hooks. The main fixture serves two
// small PDF assets from memory; the derived one adds a dropped file, and a separate one runs with
// the command hooks empty. Each test opens a window under the label whose rights it needs, since
// the label decides which commands are allowed. Refusals come in two forms: an error on the call
// itself, or a successful call whose value has ok false and a reason.
class CommandsTest : public ShellTest {
 protected:
  void add_pages(MemoryPages& pages) override {
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. The eight bytes include 255, a quote and a backslash, which would not survive
    // careless handling as text.
    pages.add("/vendor/pdfjs/wasm/openjpeg.wasm", std::string("\0asm\x01\xff\"\\", 8));
    pages.add("/vendor/pdfjs/cmaps/UniGB-UTF16-H.bcmap", "cmap");
  }
};

TEST_F(CommandsTest, WorkbookOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  open("manager");
  // 20971520 is 20 * 1024 * 1024, so the limit is 20 MiB and is itself allowed. The array is all
  // zeros; only its size counts here.
  const Json accepted = js("manager", "api.readXlsx(new Uint8Array(20971520))");
  EXPECT_EQ(accepted["value"]["ok"], true);
  EXPECT_EQ(accepted["value"]["size"], 20971520);
  const Json refused = js("manager", "api.readXlsx(new Uint8Array(20971521))");
  EXPECT_EQ(zv_core::json::to_compact(refused["value"]),
            R"({"ok":false,"reason":"broken","message":"读取文件失败。"})");
  // The log has the size of each workbook the hook was given, so the missing second entry shows
  // that the larger one was refused before the hook.
  EXPECT_TRUE(log_->has_event("xlsx:20971520"));
  EXPECT_FALSE(log_->has_event("xlsx:20971521"));
  // Not a Uint8Array: answered in the page, nothing reaches native code.
  const Json buffer = js("manager", "api.readXlsx(new ArrayBuffer(4))");
  EXPECT_EQ(buffer["value"]["reason"], "broken");
}

TEST_F(CommandsTest, WorkbookFromAnotherWindowIsRefused) {
  open("card", "t/index.html", "card");
  // Calls the bridge directly, so it is the command that refuses this window and not a missing
  // page function.
  const Json answer = js("card", "__zv.invoke('read_xlsx', new Uint8Array(4))");
  EXPECT_EQ(answer["error"], "unauthorized sender");
}

TEST_F(CommandsTest, BookBytesArriveAsBytesWithTheDecodedFileName) {
  open("manager");
  // Zero, 255, a quote, a backslash and a newline would each be changed or escaped if the body
  // went through text or JSON. The name is percent-encoded because it holds characters outside
  // ASCII.
  const Json answer = js("manager",
                         "__zv.invoke('import_book', new Uint8Array([0, 255, 34, 92, 10]),"
                         " {headers: {'x-file-name': encodeURIComponent('书 \"1\".epub')}})");
  // Stops with the whole answer printed, as the checks below read into its value.
  ASSERT_EQ(answer["ok"], true) << zv_core::json::to_compact(answer);
  EXPECT_EQ(answer["value"]["name"], "书 \"1\".epub");
  EXPECT_EQ(zv_core::json::to_compact(answer["value"]["bytes"]), "[0,255,34,92,10]");
  // A JSON body carries no upload; a header with other than visible ASCII gives no name.
  const Json json_body =
      js("manager", "__zv.invoke('import_book', {}, {headers: {'x-file-name': '书'}})");
  // The hook is still called, with no bytes and an empty name; it is left to the hook to turn that
  // into an answer for the user.
  EXPECT_EQ(json_body["value"]["bytes"], nullptr);
  EXPECT_EQ(json_body["value"]["name"], "");
}

TEST_F(CommandsTest, PdfAssetsComeBackAsBytesAndBadNamesAreRefused) {
  open("manager");
  // Array.from() makes the bytes a plain list that can come back as JSON, and the instanceof check
  // keeps a list or string from passing as bytes.
  const Json wasm = js("manager",
                       "api.pdfAsset('wasmUrl', 'openjpeg.wasm').then((b) =>"
                       " b instanceof Uint8Array ? Array.from(b) : 'not bytes')");
  EXPECT_EQ(zv_core::json::to_compact(wasm["value"]), "[0,97,115,109,1,255,34,92]");
  const Json cmap = js("manager",
                       "api.pdfAsset('cMapUrl', 'UniGB-UTF16-H.bcmap')"
                       ".then((b) => b.length)");
  EXPECT_EQ(cmap["value"], 4);
  // In turn: a path upwards, a hidden name, an empty name, a subfolder, an unknown kind and a file
  // that is not there. All get the same error, so a page cannot tell a bad name from a missing
  // file.
  for (const char* call :
       {"'wasmUrl', '../x'", "'wasmUrl', '.hidden'", "'wasmUrl', ''", "'wasmUrl', 'a/b.wasm'",
        "'wasm', 'openjpeg.wasm'", "'cMapUrl', 'missing.bcmap'"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(js("manager", std::string("api.pdfAsset(") + call + ")")["error"],
              "invalid pdf asset");
  }
}

TEST_F(CommandsTest, LookupMessagesGoOnlyFromTheLookupWindow) {
  open("lookup", "t/index.html", "api");
  EXPECT_EQ(
      js("lookup", "__zv.invoke('lookup_msg', {msg: {from: 'reader', type: 'ready'}})")["value"],
      nullptr);
  // The answer does not wait for the handler to log the message, so the event is polled for. It
  // holds the sending page's address and the message in compact JSON.
  EXPECT_TRUE(spin_until([&] {
    return log_->has_event(
        "lookup:zorvane://localhost/t/index.html "
        R"({"from":"reader","type":"ready"})");
  }));
  // The lookup window may not use ipc; the manager may not use lookup_msg.
  EXPECT_EQ(js("lookup", "__zv.call('zv:getState')")["error"], "unauthorized sender");
  open("manager");
  EXPECT_EQ(js("manager", "__zv.invoke('lookup_msg', {msg: 1})")["error"], "unauthorized sender");
  EXPECT_EQ(js("manager", "__zv.invoke('dev_log', {msg: 'x'})")["value"], nullptr);
  EXPECT_EQ(js("manager", "__zv.invoke('dev_log', {})")["ok"], false);
  // Here the manager is allowed to call the command but leaves out args, so this failure is about
  // the arguments and not the sender.
  EXPECT_EQ(js("manager", "__zv.invoke('ipc', {channel: 'zv:x'})")["ok"], false);
}

// Each command's arguments are checked against its row before its handler runs; the first
// argument out of kind is named in the answer.
TEST_F(CommandsTest, ArgumentsOutOfKindAreNamedBeforeAnyHandlerRuns) {
  struct Case {
    const char* call;
    const char* fault;  // nothing: the arguments pass
  };
  // With several faults the first in the command's own order is named: the list [1, 2] has neither
  // channel nor args, and channel is reported. A null value counts as given, unlike a missing one,
  // and extra fields are ignored.
  const Case cases[] = {
      {"'ipc', {channel: 1, args: []}", "invalid args `channel` for command `ipc`"},
      {"'ipc', {channel: 'zv:x'}", "invalid args `args` for command `ipc`"},
      {"'ipc', {channel: 'zv:x', args: {}}", "invalid args `args` for command `ipc`"},
      {"'ipc', {channel: 'zv:x', args: [], oneway: 'yes'}",
       "invalid args `oneway` for command `ipc`"},
      {"'ipc', [1, 2]", "invalid args `channel` for command `ipc`"},
      {"'dropped_file', {}", "invalid args `token` for command `dropped_file`"},
      {"'dropped_file', {token: 7}", "invalid args `token` for command `dropped_file`"},
      {"'pdf_asset', {kind: 1, filename: 'a.wasm'}", "invalid args `kind` for command `pdf_asset`"},
      {"'pdf_asset', {kind: 'wasmUrl'}", "invalid args `filename` for command `pdf_asset`"},
      {"'dev_log', {msg: 1}", "invalid args `msg` for command `dev_log`"},
      {"'dev_result', {value: 1}", "invalid args `id` for command `dev_result`"},
      {"'dev_result', {id: 'a'}", "invalid args `value` for command `dev_result`"},
      {"'dev_result', {id: 'a', value: null}", nullptr},
      {"'dev_log', {msg: 'x', more: 1}", nullptr},
  };
  open("manager");
  for (const Case& c : cases) {
    const Json answer = js("manager", std::string("__zv.invoke(") + c.call + ")");
    if (c.fault) {
      EXPECT_EQ(answer["error"], c.fault) << c.call;
    } else {
      // The answer is printed on failure, since the case itself names no fault to compare with.
      EXPECT_EQ(answer["ok"], true) << c.call << " " << zv_core::json::to_compact(answer);
    }
  }
  // The caller comes first: a window that may not call a command learns nothing of its
  // arguments.
  EXPECT_EQ(js("manager", "__zv.invoke('lookup_msg', {})")["error"], "unauthorized sender");
  open("lookup", "t/index.html", "api");
  EXPECT_EQ(js("lookup", "__zv.invoke('lookup_msg', {})")["error"],
            "invalid args `msg` for command `lookup_msg`");
  // A null message is still a message: only leaving msg out is a fault.
  EXPECT_EQ(js("lookup", "__zv.invoke('lookup_msg', {msg: null})")["value"], nullptr);
}

// The core names the dropped file by its token; here one token names a file, no other does.
class DroppedFileCommandTest : public CommandsTest {
 protected:
  // Starts from the base fixture's hooks and replaces just the one for dropped files, so the other
  // commands behave as in CommandsTest.
  program::CoreHooks hooks() override {
    program::CoreHooks hooks = CommandsTest::hooks();
    // Six bytes, the length again given because of the zero byte; the last byte, 255, is not valid
    // UTF-8, so reading the file as text would show.
    zv_test::write_file(folder_.path() / "tools.csv", std::string("a,b\n\0\xff", 6));
    // The path is captured by value, as the hook is called long after this function has returned.
    hooks.commands.take_dropped_file = [file = folder_.path() / "tools.csv"](
                                           core::CoreState&, const std::string& token) {
      return token == "drop-1" ? std::optional(file) : std::nullopt;
    };
    return hooks;
  }
  // A member, so the file is still there when the command reads it.
  zv_test::TempFolder folder_;
};

TEST_F(DroppedFileCommandTest, TheManagerGetsTheFileItsTokenNamesAsAFileOfBytes) {
  open("manager");
  // The name the page passes becomes the File's name, although the file on disk is tools.csv; the
  // token alone chooses the content.
  const Json file = js("manager",
                       "api.droppedFile('drop-1', '工具 1.csv').then(async (f) => f.name + ':' +"
                       " Array.from(new Uint8Array(await f.arrayBuffer())))");
  EXPECT_EQ(file["value"], "工具 1.csv:97,44,98,10,0,255");
  // An unknown token gives no path, which the page sees as an unreadable file.
  EXPECT_EQ(js("manager", "api.droppedFile('drop-2', 'x.csv')")["error"],
            "dropped file unreadable");
  EXPECT_EQ(js("manager", "__zv.invoke('dropped_file', {})")["ok"], false);
  open("card", "t/index.html", "card");
  // The token is a good one, so the refusal is due to the window alone.
  EXPECT_EQ(js("card", "__zv.invoke('dropped_file', {token: 'drop-1'})")["error"],
            "unauthorized sender");
}

// The program's own wiring leaves these hooks empty until their readers are built.
class CommandsWithoutReadersTest : public ShellTest {
 protected:
  program::CoreHooks hooks() override {
    program::CoreHooks hooks = ShellTest::hooks();
    // Clears the command hooks only; the rest of the fixture's hooks stay, so the windows and the
    // bridge work as usual.
    hooks.commands = {};
    return hooks;
  }
};

TEST_F(CommandsWithoutReadersTest, FilesAreAnsweredAsUnreadableAndLookupMessagesAsNull) {
  open("manager");
  // The same answer as for a workbook over the limit, so a page needs no separate case for a
  // missing reader.
  EXPECT_EQ(zv_core::json::to_compact(js("manager", "api.readXlsx(new Uint8Array(4))")),
            R"({"ok":true,"value":{"ok":false,"reason":"broken","message":"读取文件失败。"}})");
  const std::string unreadable =
      R"({"ok":true,"value":{"ok":false,"reason":"unreadable","message":"读不了这个文件。"}})";
  // With no reader, real bytes and a body without an upload end in the same answer.
  EXPECT_EQ(zv_core::json::to_compact(
                js("manager", "__zv.invoke('import_book', new Uint8Array([80, 75, 3, 4]))")),
            unreadable);
  EXPECT_EQ(zv_core::json::to_compact(js("manager", "__zv.invoke('import_book', {})")), unreadable);
  open("lookup", "t/index.html", "api");
  // With no handler the message is dropped, and the page still gets null and no error.
  EXPECT_EQ(js("lookup", "__zv.invoke('lookup_msg', {msg: 1})")["value"], nullptr);
}

}  // namespace
}  // namespace zorvane::testing
