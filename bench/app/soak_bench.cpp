// The program as it runs all day beside the user's work, for as long as it is given. By default
// at the program's default pace with speech on: a card every 3 to 9 s, spoken as it appears, the
// pointer passing over a card every 20 s and resting on one for its detail card every minute, a
// 200-card deck dropped into the inbox and the manager opened for a minute every 10 minutes, and
// a book read in the reading band for 5 minutes of every 20. ZV_SOAK_PACE=quick quickens it all
// to see a trend sooner: a card every second, the detail card every 5 s, a deck every 30 s, the
// manager every 2 minutes for 30 s, a book 3 minutes in 10. The private memory and PSS of every
// process of the program's tree are read every 5 s and each minute keeps the least of its
// readings, since garbage not yet collected swings a web process by tens of MiB from one reading
// to the next and would hide the trend; each page's element count is printed beside them. The
// growth per hour is, per process, the slope through the means of the whole book cycles after
// the warm-up (two at least), each with its book and its manager visits in the middle, so that
// what they hold while open adds nothing to the slope. Goal: the web process of the program's own
// pages under 5 MiB an hour of private memory, every other process under 1; PSS is printed beside
// it, but it also moves as other programs that map the same libraries start and end, so it does
// not judge the program. The pages' process is one series across its renewals: the program names
// it as it changes, and a renewal is part of what it costs over the day.
// Run it on a display: scripts/with-display build/bench/bench_soak_bench [minutes]
// The minutes may also come from ZV_SOAK_MINUTES (default 120, 30 at the quickened pace);
// ZV_SOAK_WARMUP_MINUTES sets the warm-up left out of the fit (default a third of the run) and
// ZV_SOAK_SAMPLE_SECONDS the sampling period (default 60). ZV_SOAK_SKIP leaves out some of the
// work, to tell which part of it a growth comes with: a comma-separated list of hover, import,
// manager and book. ZV_SOAK_PAGE_GROWTH_MIB sets the growth after which the pages' process is
// renewed, so that a run of a few hours sees renewals.
// ZV_SOAK_REPEAT=book or card repeats one thing instead, back to back, to see in minutes what
// each time leaves behind: a book opened on the band until a few segments have come in
// (ZV_SOAK_SEGMENTS, default 8) and closed again, or the pointer resting on a card for its
// detail card; "cards" is a minute of cards flying with nothing else, the ground both stand on,
// and "speech" the same after the speech window closed, as it does after five idle minutes.
// After each time the pages' process rests for a few seconds and the least of its readings stands
// for that time; the growth per time is the slope through the readings after the first third
// (ZV_SOAK_CYCLES times, default 30), and its private memory by kind of mapping (main heap,
// anonymous, anonymous executable, files) and the CPU it used per time are printed for the same
// span.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../core/proc_memory.hpp"
#include "books/import.hpp"
#include "books/reading.hpp"
#include "child_program.hpp"
#include "conductor/system_events.hpp"
#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/card_window.hpp"
#include "epub_writer.hpp"
#include "fresh_home.hpp"
#include "needs_display.hpp"
#include "platform/shell.hpp"
#include "process_tree.hpp"
#include "program/hooks.hpp"
#include "program/startup.hpp"
#include "speech/window.hpp"
#include "tapped_program.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorvane;
using zv_core::Json;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMibPerHour = 1;
constexpr double kPagesGoalMibPerHour = 5;
// What the user does, and how often. The book's period is the cycle the growth is fitted to; it
// holds whole manager visits.
struct Pace {
  const char* description;
  const char* settings;  // settings.json; nobody touches the bench's display, so no idle pause
  std::chrono::seconds hover_every;
  int card_every_nth_hover;  // the others pass over a card without resting for its detail card
  std::chrono::seconds import_every;
  std::chrono::seconds manager_every;
  std::chrono::seconds manager_open_for;
  std::chrono::seconds book_every;
  std::chrono::seconds book_read_for;
};

// The program's default pace (a card every 3 to 9 s) with the cards spoken as they appear.
constexpr Pace kDefaultPace{
    "at the default pace with speech (a card every 3-9 s, spoken; the pointer over a card every "
    "20 s and its detail card every minute; a deck into the inbox and the manager opened for a "
    "minute every 10 minutes; a book 5 minutes in 20)",
    R"({"idlePauseMin": 0, "speakOnAppear": true})",
    20s,
    3,
    600s,
    600s,
    60s,
    1200s,
    300s};
// Everything quickened, to see a trend sooner: ZV_SOAK_PACE=quick.
constexpr Pace kQuickPace{
    "at a quickened pace (a card a second, its detail card every 5 s, a deck into the inbox every "
    "30 s, the manager every 2 minutes, a book 3 minutes in 10)",
    R"({"idlePauseMin": 0, "intervalSec": 1})",
    5s,
    1,
    30s,
    120s,
    30s,
    600s,
    180s};

// The one thing a repeat run does over and over, or none for the day's mix.
const char* repeated() {
  const char* kind = std::getenv("ZV_SOAK_REPEAT");
  return kind && *kind ? kind : nullptr;
}

const Pace& pace() {
  const char* name = std::getenv("ZV_SOAK_PACE");
  return name && std::string_view(name) == "quick" ? kQuickPace : kDefaultPace;
}
constexpr size_t kDeckCards = 200;
// A pointer passing over a card stays shorter than the overlay's hover delay (160 ms).
constexpr auto kPassOverFor = 80ms;
// The program's line naming the process of its own pages.
constexpr std::string_view kPagesProcessLine = "pages-process ";
// Memory is read this often; each period keeps the least of its readings.
constexpr auto kReadEvery = 5s;
// A repeat run's rest after each time, read every second; the least reading stands for it.
constexpr auto kQuietAfterEachTime = 12s;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atol(text) : fallback;
}

bool skipped(std::string_view work) {
  const char* list = std::getenv("ZV_SOAK_SKIP");
  if (!list) return false;
  const std::string_view text = list;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(',', at), text.size());
    if (text.substr(at, end - at) == work) return true;
    at = end + 1;
  }
  return false;
}

std::chrono::seconds sample_period() {
  return std::chrono::seconds(std::max(1L, env_number("ZV_SOAK_SAMPLE_SECONDS", 60)));
}

// --- the program's side: the real program, with a driver thread beside its core -------------

// Counts the page messages on their way to the core.
class Tap {
 public:
  size_t count(const std::string& channel) {
    std::lock_guard lock(mutex_);
    return counts_[channel];
  }
  bool wait_for(const std::string& channel, size_t at_least, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (count(channel) < at_least) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  void note(const std::string& channel) {
    std::lock_guard lock(mutex_);
    ++counts_[channel];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, size_t> counts_;
};

// A deck file the inbox applies again and again: after the first the cards are updated in
// place, so the library keeps its size and only the work repeats.
std::string inbox_deck_text() {
  Json cards = Json::array();
  for (size_t i = 0; i < kDeckCards; ++i)
    cards.push_back(Json{{"front", "soak word " + std::to_string(i)},
                         {"back", "meaning " + std::to_string(i)},
                         {"example", "An example sentence for word " + std::to_string(i) + "."}});
  return zv_core::json::to_compact(Json{{"name", "Soak deck"}, {"update", true}, {"cards", cards}});
}

std::string book_bytes() {
  zv_test::EpubBook book{"Soak book", "en", {}};
  for (int c = 0; c < 5; ++c) {
    zv_test::EpubChapter chapter{"Chapter " + std::to_string(c + 1), {}};
    for (int p = 0; p < 200; ++p)
      chapter.paragraphs.push_back("Paragraph " + std::to_string(p) +
                                   " tells a quiet story of a reader who keeps going, line after "
                                   "line, page after page, until the day is done.");
    book.chapters.push_back(std::move(chapter));
  }
  return zv_test::epub_of(book);
}

// Whether `since` falls in the `open` long stretch centred in each `cycle`.
bool in_middle(Clock::duration since, std::chrono::seconds cycle, std::chrono::seconds open) {
  const auto phase = since % cycle;
  return phase >= (cycle - open) / 2 && phase < (cycle + open) / 2;
}

class Driver {
 public:
  Driver(std::shared_ptr<shell::App> app, ipc::Tx tx, fs::path data, Tap& tap)
      : app_(std::move(app)), tx_(std::move(tx)), data_(std::move(data)), tap_(tap) {}

  [[noreturn]] void run() {
    x_ = XOpenDisplay(nullptr);
    if (!x_ || !tap_.wait_for("overlay:ready", 1, 60s)) fail("no overlay window became ready");
    on_core([bytes = book_bytes()](core::CoreState& state) mutable {
      books::import_book_job(state, "soak.epub", std::move(bytes), std::nullopt);
      return 0;
    });
    // The book is read off the core thread and lands on the shelf a moment later.
    const auto deadline = Clock::now() + 60s;
    while (book_id_.empty() && Clock::now() < deadline) {
      book_id_ = on_core([](core::CoreState& state) {
        const Json books = books::books_to_json(state);
        return books.empty() ? std::string() : books.at(0).at("id").get<std::string>();
      });
      if (book_id_.empty()) std::this_thread::sleep_for(100ms);
    }
    if (book_id_.empty()) fail("the book was not imported");
    if (const long limit = env_number("ZV_SOAK_PAGE_GROWTH_MIB", 0); limit > 0)
      on_core([limit](core::CoreState& state) {
        state.overlay.renewal.growth_limit = static_cast<uint64_t>(limit) << 20;
        return 0;
      });
    say("ready");
    if (const char* kind = repeated()) repeat(kind);
    const auto start = Clock::now();
    auto next_hover = start + pace().hover_every;
    auto next_import = start;
    auto next_count = start;
    auto next_process_check = start;
    for (;;) {
      const auto now = Clock::now();
      const auto since = now - start;
      if (now >= next_import) {
        if (!skipped("import")) drop_deck();
        next_import += pace().import_every;
      }
      follow_manager(!skipped("manager") &&
                     in_middle(since, pace().manager_every, pace().manager_open_for));
      follow_book(!skipped("book") && in_middle(since, pace().book_every, pace().book_read_for));
      if (now >= next_count) {
        count_elements();
        next_count += sample_period();
      }
      if (now >= next_hover) {
        if (!skipped("hover")) hover(++passes_ % pace().card_every_nth_hover == 0);
        next_hover = Clock::now() + pace().hover_every;
      }
      if (now >= next_process_check) {
        name_pages_process();
        next_process_check = now + 1s;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    say("error " + why);
    std::_Exit(1);
  }

  // Does `kind` once per cycle, and after each rests while the parent reads what it left.
  [[noreturn]] void repeat(std::string_view kind) {
    const long cycles = env_number("ZV_SOAK_CYCLES", 30);
    for (long cycle = 1; cycle <= cycles; ++cycle) {
      stay_present();
      if (kind == "book")
        read_some_segments();
      else if (kind == "card")
        rest_on_a_card();
      else if (kind == "cards")
        std::this_thread::sleep_for(1min);
      else if (kind == "speech")
        renew_speech_window();
      else
        fail("ZV_SOAK_REPEAT is book, card, cards or speech");
      name_pages_process();
      say("quiet");
      std::this_thread::sleep_for(kQuietAfterEachTime);
      count_elements();
      say("cycle " + std::to_string(cycle));
    }
    say("cycles done");
    for (;;)
      std::this_thread::sleep_for(1h);
  }

  void read_some_segments() {
    const size_t before = tap_.count("overlay:book-shown");
    follow_book(true);
    if (!tap_.wait_for("overlay:book-shown", before + env_number("ZV_SOAK_SEGMENTS", 8), 300s))
      fail("the band showed no segments");
    follow_book(false);
  }

  // The speech window closes after five idle minutes, as it does while a book is read, and
  // comes back with the next card spoken.
  void renew_speech_window() {
    on_core([](core::CoreState& state) {
      speech::close_speech_window(state);
      return 0;
    });
    std::this_thread::sleep_for(1min);
  }

  void rest_on_a_card() {
    const size_t before = hovers_;
    const auto deadline = Clock::now() + 120s;
    while (hovers_ == before) {
      if (Clock::now() >= deadline) fail("no card to rest on");
      hover(true);
      if (hovers_ == before) std::this_thread::sleep_for(500ms);
    }
  }

  template <class F>
  auto on_core(F body) -> decltype(body(std::declval<core::CoreState&>())) {
    using Result = decltype(body(std::declval<core::CoreState&>()));
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    tx_.post_job(ipc::Job([promise, body = std::move(body)](core::CoreState& state) mutable {
      promise->set_value(body(state));
    }));
    if (answer.wait_for(30s) != std::future_status::ready) fail("the core did not answer");
    return answer.get();
  }

  // A script for a page, run from the main thread; its result comes back through the promise.
  struct PageCall {
    shell::App* app;
    std::string label;
    std::string body;
    std::promise<std::string> done;
  };

  static gboolean start_page_call(gpointer data) {
    auto* call = static_cast<PageCall*>(data);
    WebKitWebView* view = call->app->web_view(call->label);
    if (!view) {
      call->done.set_value("");
      delete call;
      return G_SOURCE_REMOVE;
    }
    webkit_web_view_call_async_javascript_function(view, call->body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, finish_page_call, call);
    return G_SOURCE_REMOVE;
  }

  static void finish_page_call(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PageCall*>(data);
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, nullptr);
    std::string text;
    if (value && jsc_value_is_string(value)) {
      gchar* chars = jsc_value_to_string(value);
      text = chars;
      g_free(chars);
    }
    if (value) g_object_unref(value);
    call->done.set_value(text);
    delete call;
  }

  // The result of a script in a page, as JSON text; empty when it failed.
  std::string eval(const std::string& label, const std::string& expression) {
    auto* call = new PageCall{app_.get(), label, "return JSON.stringify(" + expression + ");", {}};
    auto answer = call->done.get_future();
    g_main_context_invoke(nullptr, start_page_call, call);
    if (answer.wait_for(30s) != std::future_status::ready) fail("a page did not answer");
    return answer.get();
  }

  // The elements of each page, so that a page keeping what it no longer shows stands apart
  // from an engine cache filling up, and the program's heap.
  void count_elements() {
    const std::string overlay_label = on_core([](core::CoreState& state) {
      return state.overlay.windows.empty() ? std::string() : state.overlay.windows[0].label;
    });
    std::string line = "elements";
    for (const std::string& label : {overlay_label, std::string(overlay::kCardLabel)}) {
      const std::string count = eval(label, "document.getElementsByTagName('*').length");
      if (!count.empty()) line += " " + label + " " + count;
    }
    // What the program's own heap holds, against what it has taken from the system: the first
    // flat while the second grows is fragmentation, not a leak.
    const struct mallinfo2 heap = mallinfo2();
    char figures[96];
    std::snprintf(figures, sizeof figures, "; UI heap in use %.1f of %.1f MiB",
                  static_cast<double>(heap.uordblks) / (1 << 20),
                  static_cast<double>(heap.arena + heap.hblkhd) / (1 << 20));
    say(line + figures);
  }

  // Tells the sampler which process holds the overlay's page, whenever that changes.
  void name_pages_process() {
    const std::optional<int> pid = mac::run_on_main_thread(app_->queue(), [this] {
                                     return app_->shared_process_id();
                                   }).value_or(std::nullopt);
    if (!pid || pid == pages_process_) return;
    pages_process_ = pid;
    say(std::string(kPagesProcessLine) + std::to_string(*pid));
  }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XFlush(x_);
  }

  // A repeat that touches nothing for the idle pause (5 minutes) would find the user away, the
  // display hidden and nothing flying: a pixel's move in the corner, where no hover starts,
  // keeps the user at the screen.
  void stay_present() {
    move_pointer(1, 0);
    move_pointer(0, 0);
  }

  // Puts the pointer on the first card wholly in view and takes it away again: at once when it
  // only passes over the card, or once the card window has opened when it rests, which closes
  // the hover card.
  void hover(bool rest) {
    const auto [label, frame] = on_core([](core::CoreState& state) {
      return state.overlay.windows.empty()
                 ? std::pair<std::string, mac::ScreenRect>{}
                 : std::pair{state.overlay.windows[0].label, state.overlay.windows[0].frame};
    });
    if (label.empty()) return;
    const auto parsed = zv_core::json::parse_json(
        eval(label,
             "[...document.querySelectorAll('.dm')].map(e => e.getBoundingClientRect()).find(r => "
             "r.left > 0 && r.right < innerWidth - 20)"));
    if (!parsed || !parsed->is_object()) return;
    const Json& rect = *parsed;
    const double x = frame.x + rect["left"].get<double>() +
                     (rect["right"].get<double>() - rect["left"].get<double>()) * 0.3;
    const double y = frame.y + (rect["top"].get<double>() + rect["bottom"].get<double>()) / 2;
    if (!rest) {
      move_pointer(static_cast<int>(x), static_cast<int>(y));
      std::this_thread::sleep_for(kPassOverFor);
      move_pointer(0, 0);
      return;
    }
    const size_t before = tap_.count("overlay:hover-start");
    for (int jiggle = 0; jiggle < 20 && tap_.count("overlay:hover-start") == before; ++jiggle) {
      move_pointer(static_cast<int>(x) + jiggle % 2, static_cast<int>(y));
      std::this_thread::sleep_for(100ms);
    }
    if (tap_.count("overlay:hover-start") > before) {
      ++hovers_;
      std::this_thread::sleep_for(1500ms);
    }
    move_pointer(0, 0);
  }

  void drop_deck() {
    const fs::path inbox = data_ / "inbox";
    fs::create_directories(inbox);
    const fs::path part = inbox / ".soak.part";
    std::ofstream(part) << inbox_deck_text();
    fs::rename(part, inbox / ("soak-" + std::to_string(++imports_) + ".json"));
  }

  void follow_manager(bool wanted) {
    if (wanted == manager_open_) return;
    manager_open_ = wanted;
    on_core([wanted](core::CoreState& state) {
      if (wanted)
        conductor::reopen_manager(state);
      else
        state.desktop.close_window(core::kManagerLabel);
      return 0;
    });
  }

  void follow_book(bool wanted) {
    if (wanted == reading_) return;
    reading_ = wanted;
    on_core([wanted, id = book_id_](core::CoreState& state) {
      if (wanted)
        books::read_book(state, id);
      else
        books::stop_reading(state);
      return 0;
    });
  }

  std::shared_ptr<shell::App> app_;
  ipc::Tx tx_;
  fs::path data_;
  Tap& tap_;
  Display* x_ = nullptr;
  std::string book_id_;
  size_t hovers_ = 0;
  size_t passes_ = 0;
  size_t imports_ = 0;
  bool manager_open_ = false;
  bool reading_ = false;
  std::optional<int> pages_process_;
};

int run_program(char* self) {
  static Tap tap;
  bench::run_tapped_program(
      self, [](const ipc::PageRequest& request) { tap.note(request.channel); },
      [](const program::CoreStart& start) {
        std::thread([driver =
                         std::make_shared<Driver>(start.app, start.tx, start.data_folder, tap)] {
          driver->run();
        }).detach();
      });
}

// --- the parent: starts the program, samples its tree, fits the growth -----------------------

struct Memory {
  double private_mib = 0;
  double pss_mib = 0;
};

// Private memory is counted as the dirty pages alone (with any swapped out): a clean page of a
// library or a font counts as private only while no other process maps it, so it came and went
// by up to 65 MiB in the shared web process as the manager's own web process started and ended,
// and the kernel may drop it at will besides.
std::optional<Memory> memory_of(pid_t pid) {
  const std::string file = zv_bench::smaps_rollup(pid);
  const auto pss = zv_bench::proc_kib(file, {"Pss:"});
  const auto dirty = zv_bench::proc_kib(file, {"Private_Dirty:", "Swap:"});
  if (!pss || !dirty) return std::nullopt;
  return Memory{static_cast<double>(*dirty) / 1024, static_cast<double>(*pss) / 1024};
}

// A process's private (dirty) memory by the kind of mapping that holds it, in MiB: the main
// heap, anonymous mappings that may run code (the script engine's compiled code), the other
// anonymous ones (the script engine's heap, malloc's thread arenas, painting buffers) and
// mappings of files; so that a growth shows where it lives.
std::map<std::string, double> memory_by_kind(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, double> out;
  std::string kind;
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    const bool header = colon == std::string::npos || line.find(' ') < colon;
    if (header) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, name;
      fields >> range >> perms >> offset >> device >> inode >> name;
      kind = name == "[heap]"                       ? "main heap"
             : !name.empty()                        ? "mapped files and stacks"
             : perms.find('x') != std::string::npos ? "anonymous, executable"
                                                    : "anonymous";
      continue;
    }
    if (line.starts_with("Private_Dirty:") || line.starts_with("Swap:"))
      out[kind] += std::atof(line.c_str() + colon + 1) / 1024;
  }
  return out;
}

// User and system time the process has used.
double cpu_seconds(pid_t pid) {
  const auto fields = testing::stat_fields(pid);
  const long long ticks = testing::field_number(fields, 11) + testing::field_number(fields, 12);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Empty for a process that has ended and is not yet reaped: it has no program left.
std::string program_name(pid_t pid) {
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? "" : exe.filename().string();
}

struct Series {
  std::vector<std::pair<double, Memory>> samples;  // minutes since ready
};

constexpr const char* kPagesRole = "pages' WebKitWebProcess";
constexpr const char* kTreeRole = "whole tree";

// One reading of the tree, summed by role: the program, the web process of its own pages (any
// of those it has named so), each other program the tree runs, and the whole tree.
std::map<std::string, Memory> read_roles(pid_t program, const std::set<pid_t>& pages) {
  std::map<std::string, Memory> out;
  for (pid_t pid : testing::process_tree(program)) {
    const auto memory = memory_of(pid);
    const std::string role = pages.count(pid) ? kPagesRole : program_name(pid);
    if (!memory || role.empty()) continue;
    for (const std::string& sum : {role, std::string(kTreeRole)}) {
      out[sum].private_mib += memory->private_mib;
      out[sum].pss_mib += memory->pss_mib;
    }
  }
  return out;
}

// The minutes fitted: the whole cycles between the end of the warm-up and the end of the run.
struct FitSpan {
  double from = 0;
  double to = 0;
  double period = 0;  // the minutes each sample stands for: those just before it was taken

  static double cycle() {
    return std::chrono::duration<double, std::ratio<60>>(pace().book_every).count();
  }
  size_t cycles() const { return static_cast<size_t>(std::lround((to - from) / cycle())); }
  std::optional<size_t> cycle_of(double minute) const {
    const double middle = minute - period / 2;
    if (middle < from || middle >= to) return std::nullopt;
    return static_cast<size_t>((middle - from) / cycle());
  }
  bool spanned_by(const Series& series) const {
    return !series.samples.empty() && series.samples.front().first - period / 2 < from + period &&
           series.samples.back().first - period / 2 >= to - period;
  }
};

FitSpan fit_span(double warmup, double minutes, std::chrono::seconds period) {
  return {std::ceil(warmup / FitSpan::cycle()) * FitSpan::cycle(),
          std::floor(minutes / FitSpan::cycle()) * FitSpan::cycle(),
          std::chrono::duration<double, std::ratio<60>>(period).count()};
}

// The mean of each whole cycle in the span. The cards stand still while the book is read, and
// the web process lets go of several MiB then and takes them back a minute or two after the
// book closes; a line through the samples themselves reads that dip as growth, as it is not
// centred in its cycle, while each cycle's mean holds it once, whole.
std::vector<double> cycle_means(const Series& series, const FitSpan& span, double Memory::*field) {
  std::vector<double> sum(span.cycles()), count(span.cycles());
  for (const auto& [minute, memory] : series.samples)
    if (const auto cycle = span.cycle_of(minute)) {
      sum[*cycle] += memory.*field;
      count[*cycle] += 1;
    }
  for (size_t i = 0; i < sum.size(); ++i)
    sum[i] = count[i] > 0 ? sum[i] / count[i] : NAN;
  return sum;
}

// The least-squares slope through (minute, MiB) points, in MiB an hour.
double slope_per_hour(const std::vector<std::pair<double, double>>& points) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double spread = n * sxx - sx * sx;
  return spread <= 0 ? 0 : (n * sxy - sx * sy) / spread * 60;
}

// The slope through the cycle means.
double growth_per_hour(const std::vector<double>& means) {
  std::vector<std::pair<double, double>> points;
  for (size_t i = 0; i < means.size(); ++i)
    points.emplace_back(static_cast<double>(i) * FitSpan::cycle(), means[i]);
  return slope_per_hour(points);
}

// A run too short for two whole cycles: the slope through the samples after the warm-up, which
// the book's dip and the manager's visits sway.
double rough_growth_per_hour(const Series& series, double from, double Memory::*field) {
  std::vector<std::pair<double, double>> points;
  for (const auto& [minute, memory] : series.samples)
    if (minute >= from) points.emplace_back(minute, memory.*field);
  return slope_per_hour(points);
}

void print_sample(double minute, const std::map<std::string, Series>& all) {
  std::printf("%6.1f min", minute);
  for (const auto& [role, series] : all)
    if (!series.samples.empty() && series.samples.back().first == minute)
      std::printf("  %s %.1f/%.1f", role.c_str(), series.samples.back().second.private_mib,
                  series.samples.back().second.pss_mib);
  std::printf("\n");
  std::fflush(stdout);
}

// The repeat run: the pages' process read after each time, and the slope per time.
int soak_repeated(const char* kind) {
  const std::map<std::string_view, const char*> times{
      {"book", "book opened on the band and closed"},
      {"card", "detail card shown and closed"},
      {"cards", "minute of cards flying"},
      {"speech", "speech window closed and a minute of cards flying"}};
  const auto time = times.find(kind);
  std::printf("The pages' process after each %s; private (dirty)/PSS MiB\n",
              time == times.end() ? kind : time->second);
  const zorvane::bench::FreshHome home("zv-soak", pace().settings);
  zorvane::bench::ChildProgram child("--program", home.env());
  if (child.pid() <= 0 || child.line(120s) != std::optional<std::string>("ready")) {
    std::fprintf(stderr, "the program did not get going\n");
    return 1;
  }
  std::set<pid_t> pages;
  std::vector<std::pair<double, Memory>> after;      // by cycle
  std::optional<Memory> least;                       // over the rest after the latest time
  std::optional<std::string> next;                   // the line that ended a rest
  std::vector<std::map<std::string, double>> kinds;  // by cycle, read as each rest ends
  std::vector<std::pair<pid_t, double>> cpu;         // by cycle: the pages' process, its seconds
  for (;;) {
    const auto line = next ? std::exchange(next, std::nullopt) : child.line(600s);
    if (!line || line->starts_with("error")) {
      std::fprintf(stderr, "the program stopped: %s\n", line ? line->c_str() : "no answer");
      return 1;
    }
    if (line->starts_with(kPagesProcessLine)) {
      pages.insert(std::atoi(line->c_str() + kPagesProcessLine.size()));
      std::printf("         %s\n", line->c_str());
    }
    if (line->starts_with("elements")) std::printf("         %s\n", line->c_str());
    if (*line == "cycles done") break;
    if (*line == "quiet") {
      least.reset();
      while (!next) {
        const Memory reading = read_roles(child.pid(), pages)[kPagesRole];
        if (!least) least = reading;
        least->private_mib = std::min(least->private_mib, reading.private_mib);
        least->pss_mib = std::min(least->pss_mib, reading.pss_mib);
        next = child.line(1s);
      }
      continue;
    }
    if (!line->starts_with("cycle ") || !least) continue;
    const Memory memory = *least;
    after.emplace_back(std::atof(line->c_str() + 6), memory);
    if (!pages.empty()) {
      kinds.push_back(memory_by_kind(*pages.rbegin()));
      cpu.emplace_back(*pages.rbegin(), cpu_seconds(*pages.rbegin()));
    }
    std::printf("%s  %.1f/%.1f\n", line->c_str(), memory.private_mib, memory.pss_mib);
    std::fflush(stdout);
  }
  const auto per_cycle = [&](double Memory::*field) {
    std::vector<std::pair<double, double>> points;
    for (size_t i = after.size() / 3; i < after.size(); ++i)
      points.emplace_back(after[i].first, after[i].second.*field);
    return slope_per_hour(points) / 60;
  };
  std::printf("growth per %s after the first third: private %+.3f MiB, PSS %+.3f MiB\n", kind,
              per_cycle(&Memory::private_mib), per_cycle(&Memory::pss_mib));
  // A release that WebKit makes on its own shows here as the work it costs the pages.
  const size_t first = cpu.size() / 3;
  if (cpu.size() > first + 1 && cpu[first].first == cpu.back().first)
    std::printf("CPU of the pages' process per %s after the first third: %.0f ms\n", kind,
                1000 * (cpu.back().second - cpu[first].second) /
                    static_cast<double>(cpu.size() - 1 - first));
  if (kinds.size() > 1) {
    std::printf("private MiB by kind of mapping, after the first third and at the end:\n");
    const auto& from = kinds[kinds.size() / 3];
    for (const auto& [name, mib] : kinds.back()) {
      const auto then = from.find(name);
      const double before = then == from.end() ? 0 : then->second;
      std::printf("  %-26s %7.1f -> %7.1f  (%+.1f)\n", name.c_str(), before, mib, mib - before);
    }
  }
  return 0;
}

int soak(double minutes) {
  const double warmup = static_cast<double>(
      env_number("ZV_SOAK_WARMUP_MINUTES", static_cast<long>(std::max(1.0, minutes / 3))));
  const auto period = sample_period();
  const FitSpan span = fit_span(warmup, minutes, period);
  if (period > pace().book_every) {
    std::fprintf(stderr, "sample at least once a %lld-minute cycle\n",
                 static_cast<long long>(pace().book_every.count() / 60));
    return 1;
  }
  const bool whole_cycles = span.to > span.from + FitSpan::cycle();
  if (!whole_cycles)
    std::printf(
        "%.0f minutes hold fewer than two whole %lld-minute cycles after a warm-up of %.0f: the "
        "growth is only a rough slope through the samples after the warm-up\n",
        minutes, static_cast<long long>(pace().book_every.count() / 60), warmup);
  std::printf(
      "The program's process tree over %.0f minutes %s; private (dirty)/PSS MiB per process each "
      "sample\n",
      minutes, pace().description);
  if (whole_cycles)
    std::printf("growth fitted to the means of the whole cycles from minute %.0f to %.0f\n",
                span.from, span.to);
  const zorvane::bench::FreshHome home("zv-soak", pace().settings);
  zorvane::bench::ChildProgram child("--program", home.env());
  if (child.pid() <= 0) {
    std::fprintf(stderr, "the program could not be started\n");
    return 1;
  }
  const auto first = child.line(120s);
  if (first != "ready") {
    std::fprintf(stderr, "the program did not get going: %s\n",
                 first ? first->c_str() : "no answer");
    return 1;
  }
  const auto start = Clock::now();
  std::set<pid_t> pages;                // every process named as the pages' one
  std::map<std::string, Series> all;    // by role
  std::map<std::string, Memory> least;  // this period's floor per role
  auto period_end = start;
  for (auto next = start;; next += kReadEvery) {
    while (const auto line = child.line(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::max(next - Clock::now(), Clock::duration::zero())))) {
      if (line->starts_with("elements")) std::printf("         %s\n", line->c_str());
      if (line->starts_with(kPagesProcessLine)) {
        pages.insert(std::atoi(line->c_str() + kPagesProcessLine.size()));
        std::printf("         %s\n", line->c_str());
      }
      if (!line->starts_with("error")) continue;
      std::fprintf(stderr, "the program stopped: %s\n", line->c_str());
      return 1;
    }
    if (waitpid(child.pid(), nullptr, WNOHANG) == child.pid()) {
      std::fprintf(stderr, "the program ended during the run\n");
      return 1;
    }
    for (const auto& [role, memory] : read_roles(child.pid(), pages)) {
      const auto floor = least.try_emplace(role, memory).first;
      floor->second.private_mib = std::min(floor->second.private_mib, memory.private_mib);
      floor->second.pss_mib = std::min(floor->second.pss_mib, memory.pss_mib);
    }
    if (Clock::now() < period_end) continue;
    const double minute =
        std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count();
    for (const auto& [role, memory] : least)
      all[role].samples.emplace_back(minute, memory);
    least.clear();
    print_sample(minute, all);
    if (minute >= minutes) break;
    period_end += period;
  }
  std::printf(
      "\ngrowth per hour from minute %.0f to %.0f (goal: under %.0f MiB an hour of private "
      "memory for the pages' process, %.0f for each other one)\n",
      whole_cycles ? span.from : warmup, whole_cycles ? span.to : minutes, kPagesGoalMibPerHour,
      kGoalMibPerHour);
  bool met = true;
  for (const auto& [role, series] : all) {
    if (whole_cycles && !span.spanned_by(series)) {
      std::printf("  %-28s seen from minute %.1f to %.1f: not fitted\n", role.c_str(),
                  series.samples.front().first, series.samples.back().first);
      continue;
    }
    const auto growth = [&](double Memory::*field) {
      return whole_cycles ? growth_per_hour(cycle_means(series, span, field))
                          : rough_growth_per_hour(series, warmup, field);
    };
    const double private_growth = growth(&Memory::private_mib);
    const double pss_growth = growth(&Memory::pss_mib);
    // The tree sums the others: it is printed, not judged.
    const bool judged = role != kTreeRole;
    const bool ok = private_growth < (role == kPagesRole ? kPagesGoalMibPerHour : kGoalMibPerHour);
    if (judged) met = met && ok;
    std::printf("  %-28s private %+7.2f MiB/h  PSS %+7.2f MiB/h  (%.1f -> %.1f MiB private)  %s\n",
                role.c_str(), private_growth, pss_growth, series.samples.front().second.private_mib,
                series.samples.back().second.private_mib,
                !judged ? ""
                : ok    ? "met"
                        : "NOT MET");
  }
  std::printf("%s\n", met ? "goal met" : "goal not met");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "--program") return run_program(argv[0]);
  if (!zv_bench::open_display()) return 1;
  if (const char* kind = repeated()) return soak_repeated(kind);
  const double minutes =
      argc > 1
          ? std::atof(argv[1])
          : static_cast<double>(env_number("ZV_SOAK_MINUTES", &pace() == &kQuickPace ? 30 : 120));
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: bench_soak_bench [minutes]\n");
    return 1;
  }
  return soak(minutes);
}
