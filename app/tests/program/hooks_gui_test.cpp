// The program as main() wires it, on the real pages: every page command gets a sound answer
// (the readers that are not built yet answer that the file cannot be read), the program lives on
// through all of them, and the quit signal still ends it with status 0. The program runs in a
// child process: its core thread is never joined and the quit ends the process.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "desktop/context.hpp"
#include "gui_support.hpp"
#include "program/startup.hpp"
#include "program_driver.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kAllAnswered = "every page command answered";

// One page call: the window, the expression its page evaluates, and the answer as
// {"ok", "value" | "error"} in compact JSON.
struct PageCall {
  const char* label;
  const char* expression;
  const char* answer;
};

const PageCall kCalls[] = {
    {"manager", "__zv.call('zv:noSuchMethod')",
     R"({"ok":false,"error":"unknown method: noSuchMethod"})"},
    {"manager",
     "__zv.invoke('import_book', new Uint8Array([1, 2, 3]), {headers: {'x-file-name': 'a.epub'}})"
     ".then((a) => a.ok === false && typeof a.reason === 'string'"
     " && typeof a.message === 'string')",
     R"({"ok":true,"value":true})"},
    {"manager", "__zv.invoke('import_book', {})",
     R"({"ok":true,"value":{"ok":false,"reason":"unreadable","message":"读不了这个文件。"}})"},
    {"manager",
     "api.readXlsx(new Uint8Array([1, 2, 3])).then((a) => a.ok === false"
     " && typeof a.reason === 'string' && typeof a.message === 'string')",
     R"({"ok":true,"value":true})"},
    {"manager", "api.pdfAsset('cMapUrl', 'missing.bcmap')",
     R"({"ok":false,"error":"invalid pdf asset"})"},
    {"manager", "__zv.invoke('dev_log', {msg: 'x'})", R"({"ok":true,"value":null})"},
    {"manager", "__zv.invoke('dev_result', {id: 'a', value: 1})", R"({"ok":true,"value":null})"},
    {"lookup", "__zv.invoke('lookup_msg', {msg: {from: 'reader', type: 'ready'}})",
     R"({"ok":true,"value":null})"},
    // Still answering after all of them.
    {"manager", "__zv.call('zv:noSuchMethod')",
     R"({"ok":false,"error":"unknown method: noSuchMethod"})"},
};

// Runs on the program's main loop once the core has started: calls every page command, then
// sends the quit signal.
struct Driver : ProgramDriver {
  std::vector<std::string> faults;

  bool manager_page_ready() {
    WebKitWebView* view = nullptr;
    if (!spin_until([&] { return (view = app->web_view("manager")) != nullptr; })) return false;
    return spin_until([&] {
      const Json answer =
          page_js(view,
                  "location.protocol === 'zorvane:'"
                  " && document.readyState === 'complete' ? typeof window.api : ''");
      return answer.is_object() && answer.value("value", Json()) == "object";
    });
  }

  // The program has no lookup window yet: one on an own page, as the shell builds windows.
  bool open_lookup_window() {
    shell::WindowSpec spec;
    spec.label = "lookup";
    spec.url = shell::page_url("renderer/manager/index.html");
    spec.title = "lookup";
    spec.width = 400;
    spec.height = 300;
    spec.init_script = window_bridge(*app, "api");
    return open_page_window(*app, spec);
  }

  void run() override {
    if (!manager_page_ready()) faults.push_back("the manager page did not come up");
    if (!open_lookup_window()) faults.push_back("the lookup window did not open");
    if (faults.empty()) {
      for (const PageCall& call : kCalls) {
        const std::string answer =
            zv_core::json::to_compact(page_js(app->web_view(call.label), call.expression));
        if (answer != call.answer)
          faults.push_back(std::string(call.expression) + " answered " + answer);
      }
    }
    raise(SIGTERM);
  }
};

[[noreturn]] void run_program_and_call_every_command() {
  zv_test::TempFolder temp;
  const auto runtime = temp.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("ZV_USER_DATA", (temp.path() / "data").c_str(), 1);
  setenv("HOME", temp.path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  Driver driver;
  char name[] = "zorvane";
  char* argv[] = {name, nullptr};
  const int status = program::run(1, argv, hooks_with_driver(driver));

  for (const std::string& fault : driver.faults)
    std::fprintf(stderr, "%s\n", fault.c_str());
  if (driver.faults.empty()) std::fprintf(stderr, "%s\n", kAllAnswered);
  std::fflush(nullptr);
  // As in main(): the core thread is never joined, so no destructors run after this point.
  std::error_code ignored;
  std::filesystem::remove_all(temp.path(), ignored);
  std::_Exit(status);
}

TEST(ProgramWiringDeathTest, EveryPageCommandIsAnsweredAndTheQuitSignalStillEndsTheProgram) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // The child runs the test program afresh instead of a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_program_and_call_every_command(), ::testing::ExitedWithCode(0), kAllAnswered);
}

}  // namespace
}  // namespace zorvane::testing
