#pragma once
// The program as main() wires it, run on a data folder of the test's choosing inside a death
// test's child process, with a script that drives its real pages from the program's own main
// loop. The child has a session bus of its own with a stand-in screen saver service on it. The
// script ends by sending the quit signal; the child then prints its faults (or that there were
// none) and ends with the program's exit status, since the core thread is never joined.

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "file_events.hpp"
#include "gui_support.hpp"
#include "ipc/channel.hpp"
#include "private_bus.hpp"
#include "program/hooks.hpp"
#include "program/startup.hpp"
#include "scoped_env.hpp"
#include "screen_saver_service.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/books/book_text.hpp"

namespace zorvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kScriptPassed = "every check of the script passed";

// What the child wrote on its standard error: the script passed, and neither GLib nor a library
// above it complained; a critical or a warning names a fault, such as a handler taken off an
// object already freed.
inline ::testing::Matcher<const std::string&> passed_without_complaints() {
  using namespace ::testing;
  return AllOf(HasSubstr(kScriptPassed), Not(ContainsRegex("(CRITICAL|WARNING) \\*\\*")));
}
// The segment length the band uses unless the user changed it.
inline constexpr double kDefaultChunk = 30;

// The test's folder, shared by the program runs of one test. A death test runs the test body
// afresh in its child process, which finds the folder in the environment instead of making one.
class SharedHome {
 public:
  SharedHome() {
    if (const char* given = std::getenv(kVariable)) {
      path_ = given;
      return;
    }
    made_.emplace();
    path_ = made_->path();
    handed_.emplace(kVariable, path_.c_str());
  }
  const fs::path& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "ZV_BOOKS_TEST_HOME";
  std::optional<zv_test::TempFolder> made_;
  std::optional<zv_test::ScopedEnv> handed_;
  fs::path path_;
};

inline fs::path data_folder(const fs::path& home) {
  return home / "data";
}

// The record of one book in books.json as it is on disk, or null.
inline Json stored_book(const fs::path& data, const std::string& id) {
  const auto file = zv_core::store::load_json(data / "books.json");
  if (!file || !file->contains("books")) return Json();
  for (const Json& book : (*file)["books"])
    if (book.is_object() && book.contains("id") && book["id"] == id) return book;
  return Json();
}

// The visible text of the segment a position names, cut as the band cuts it.
inline std::string segment_at(const fs::path& data, Json record, Json pos) {
  auto chapters =
      zv_core::store::load_json(data / "books" / (record["id"].get<std::string>() + ".json"));
  if (!chapters) return {};
  Json& paras = (*chapters)["chapters"][pos["ch"].get<size_t>()]["paras"];
  const std::string lang = record["lang"] == "auto" ? record["guess"] : record["lang"];
  const auto segments = zv_core::book_text::segment_text(
      paras[pos["para"].get<size_t>()].get<std::string>(), kDefaultChunk, lang);
  const size_t seg = pos["seg"].get<size_t>();
  return seg < segments.size() ? zv_core::book_text::plain_text(segments[seg]) : std::string();
}

inline std::chrono::system_clock::time_point modified_at(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) +
          std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// What a script sees of the running program; every failed check is kept as a fault.
class ProgramScript {
 public:
  ProgramScript(std::shared_ptr<shell::App> app, ipc::Tx tx, fs::path data,
                FakeScreenSaver& screen_saver)
      : app_(std::move(app)),
        tx_(std::move(tx)),
        data_(std::move(data)),
        screen_saver_(screen_saver) {}

  shell::App& app() { return *app_; }
  const fs::path& data() const { return data_; }
  const std::string& band_label() const { return band_; }
  FakeScreenSaver& screen_saver() { return screen_saver_; }
  const std::vector<std::string>& faults() const { return faults_; }

  bool check(bool ok, const std::string& what) {
    if (!ok) faults_.push_back(what);
    return ok;
  }

  bool manager_ready() {
    const bool ready = spin_until(
        [&] {
          WebKitWebView* view = app_->web_view("manager");
          if (view == nullptr) return false;
          const Json answer =
              page_js(view,
                      "location.protocol === 'zorvane:' && document.readyState === 'complete'"
                      " && typeof window.api === 'object'");
          return answer.is_object() && answer["value"] == true;
        },
        60s);
    return check(ready, "the manager page did not come up");
  }

  // The value of an expression in the manager page (a promise is awaited); null when it failed.
  Json manager(const std::string& expression) { return value("manager", expression); }

  // The overlay window whose band is on, once one is.
  bool band_on(std::chrono::milliseconds limit = 30s) {
    const bool on = spin_until(
        [&] {
          for (const std::string& label : app_->labels()) {
            if (label.rfind("overlay-", 0) != 0) continue;
            if (page_wait_for(app_->web_view(label), "document.querySelector('.book.is-on')", 0)) {
              band_ = label;
              return true;
            }
          }
          return false;
        },
        limit);
    return check(on, "the reading band did not turn on");
  }
  Json band(const std::string& expression) { return value(band_, expression); }
  // The value of an expression in the window's page; null when it failed.
  Json page(const std::string& label, const std::string& expression) {
    return value(label, expression);
  }

  // What `body` gives on the core thread, while the main loop goes on serving the pages.
  template <class F>
  auto on_core(F body) {
    using Result = decltype(body(std::declval<core::CoreState&>()));
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    tx_.post_job(ipc::Job(
        [promise, body](core::CoreState& state) mutable { promise->set_value(body(state)); }));
    spin_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s);
    return answer.get();
  }
  bool band_wait(const std::string& expression, std::chrono::milliseconds limit) {
    return page_wait_for(app_->web_view(band_), expression, static_cast<int>(limit.count()));
  }

  // Waits for a change in a folder that makes `done` hold, on a worker thread, while the
  // program's main loop goes on serving its pages.
  bool wait_for_change(const fs::path& folder, std::function<bool()> done,
                       std::chrono::milliseconds limit) {
    auto waited = std::async(std::launch::async, [folder, done, limit] {
      return zv_test::wait_for_change(folder, done, limit);
    });
    spin_until([&] { return waited.wait_for(0s) == std::future_status::ready; }, limit + 10s);
    return waited.get();
  }

  // With ZV_SCREENSHOTS set to a folder, the whole screen is saved there to be looked at. The
  // capture runs as a child while the main loop goes on, so the windows show their latest frames.
  void screenshot(const std::string& name) {
    const char* folder = std::getenv("ZV_SCREENSHOTS");
    if (!folder) return;
    std::string path = (fs::path(folder) / (name + ".png")).string();
    std::string program = "import", window = "-window", root = "root";
    char* argv[] = {program.data(), window.data(), root.data(), path.data(), nullptr};
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid, nullptr))
      return;
    static int captured = 0;
    const int before = captured;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer) {
          g_spawn_close_pid(child);
          ++captured;
        },
        nullptr);
    spin_until([&] { return captured > before; }, 20s);
  }

 private:
  Json value(const std::string& label, const std::string& expression) {
    WebKitWebView* view = app_->web_view(label);
    if (!check(view != nullptr, "no window " + label)) return Json();
    const Json answer = page_js(view, expression);
    if (!check(answer.is_object() && answer["ok"] == true,
               expression + ": " + zv_core::json::to_compact(answer)))
      return Json();
    return answer["value"];
  }

  std::shared_ptr<shell::App> app_;
  ipc::Tx tx_;
  fs::path data_;
  FakeScreenSaver& screen_saver_;
  std::string band_;
  std::vector<std::string> faults_;
};

using Script = std::function<void(ProgramScript&)>;

// Runs the program on the data folder under `home` with the script, and ends the process.
[[noreturn]] inline void run_program_with(const fs::path& home, const Script& script) {
  const fs::path runtime = home / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("ZV_USER_DATA", data_folder(home).c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int status = 1;
  std::vector<std::string> faults;
  {
    zv_test::PrivateBus bus;
    FakeScreenSaver screen_saver;
    std::optional<ProgramScript> driver;
    program::CoreHooks hooks = program::hooks();
    hooks.start_core = [&, start_core = hooks.start_core](program::CoreStart start) {
      driver.emplace(start.app, start.tx, data_folder(home), screen_saver);
      auto error = start_core(std::move(start));
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* context = static_cast<std::pair<ProgramScript*, const Script*>*>(data);
            if (context->first->manager_ready()) (*context->second)(*context->first);
            raise(SIGTERM);
            delete context;
            return G_SOURCE_REMOVE;
          },
          new std::pair<ProgramScript*, const Script*>(&*driver, &script));
      return error;
    };
    char name[] = "zorvane";
    char* argv[] = {name, nullptr};
    status = program::run(1, argv, std::move(hooks));
    faults = driver ? driver->faults() : std::vector<std::string>{"the core did not start"};
    // The program's bus connections see the bus go away below and would ask for a quit again.
    ::signal(SIGTERM, SIG_IGN);
  }
  for (const std::string& fault : faults)
    std::fprintf(stderr, "%s\n", fault.c_str());
  if (faults.empty()) std::fprintf(stderr, "%s\n", kScriptPassed);
  std::fflush(nullptr);
  std::_Exit(status);
}

// The expression that drops a book file on the manager page, as a user's drop hands it over.
inline std::string drop_book_expression(const std::string& bytes, const std::string& name) {
  std::string list;
  for (unsigned char byte : bytes)
    list += (list.empty() ? "" : ",") + std::to_string(byte);
  return "api.importBook(api.pathForFile(new File([new Uint8Array([" + list + "])], " +
         zv_core::json::to_compact(Json(name)) + ")))";
}

// The first segment on the band: its seq and its visible text.
inline constexpr const char* kFirstBandItem =
    "(() => { const el = document.querySelector('.book-track .book-item');"
    " return el ? {seq: Number(el.dataset.seq), text: el.textContent} : null; })()";

}  // namespace zorvane::testing
