// The deck page's cost follows what is visible, not the deck's size: the time from opening
// the manager to the first painted rows, and a scroll from the top of the list to its end in
// 240 steps of one frame each, for a deck of 100,000 cards against one of 100 cards, in the
// same run. Goal: both ratios at most 3. Needs a display (scripts/with-display).

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/context.hpp"
#include "main_loop.hpp"
#include "platform/assets.hpp"
#include "platform/shell.hpp"

namespace {

using namespace zorvane;
using Steady = std::chrono::steady_clock;

// Reads the script from the source tree at run time, so that tree must be present; a file that
// cannot be opened gives an empty string, not an error.
std::string scripted_api() {
  std::ifstream in(std::filesystem::path(ZV_SOURCE_DIR) / "app/tests/support/scripted_api.js");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed page call becomes -1, which no real duration can be, and main tests the scroll time for
// it.
double text_number(const testing::PageCallResult& result) {
  return result.ok ? std::stod(result.text) : -1;
}

struct Figures {
  double first_paint_ms = 0;
  double scroll_ms = 0;
  double slowest_step_ms = 0;
};

// Builds a fresh window for the given deck size, times its first rows and its scroll, then removes
// the window so the next call can use the same label.
Figures measure(shell::App& app, int cards) {
  shell::WindowSpec spec;
  spec.label = "manager";
  spec.url = shell::page_url("renderer/manager/index.html");
  spec.width = 1100;
  spec.height = 720;
  // The deck size is set ahead of the scripted API in one script, so it is already there when that
  // code runs.
  spec.init_script = "window.__fakeConfig = {decks: [{id: 'd', size: " + std::to_string(cards) +
                     "}]};\n" + scripted_api();
  // The load handler writes this local by reference, so it must not fire after this function has
  // returned.
  bool loaded = false;
  spec.on_page_load = [&](shell::PageLoad event, const std::string&) {
    if (event == shell::PageLoad::finished) loaded = true;
  };
  Figures figures;
  // Started before the window is built, so the first-paint time includes creating the window and
  // loading the page, not just drawing rows.
  const auto start = Steady::now();
  app.build_window(spec);
  testing::spin_until([&] { return loaded; }, std::chrono::seconds(60));
  // Looks for a row about every millisecond, then waits for one animation frame, so the time ends
  // at a frame and not at the mere insertion of the row.
  const auto painted = testing::call_page_function(
      app.web_view("manager"),
      "await new Promise((resolve) => { const poll = () =>"
      " document.querySelector('.list-rows .row') ? requestAnimationFrame(() => resolve())"
      " : setTimeout(poll, 1); poll(); }); return 0;",
      std::chrono::seconds(60));
  figures.first_paint_ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  (void)painted;
  // Each step sets the position to i/240 of the scrollable height and waits for a frame: a range
  // of 4,800 px moves 20 px a step. Both decks take 240 steps, so the larger one jumps further
  // each time. At the end the last rendered row must carry index cards - 1 (99 for 100 cards);
  // otherwise the script returns -1 instead of a time.
  const auto scroll = testing::call_page_function(
      app.web_view("manager"),
      "const v = document.querySelector('.list-viewport'); const steps = 240;"
      " const frame = () => new Promise((r) => requestAnimationFrame(r));"
      " let slowest = 0; const begin = performance.now();"
      " for (let i = 1; i <= steps; i += 1) { const t = performance.now();"
      "  v.scrollTop = (v.scrollHeight - v.clientHeight) * i / steps; await frame();"
      "  slowest = Math.max(slowest, performance.now() - t); }"
      " const last = document.querySelector('.list-rows .row:last-child');"
      " if (+last.dataset.index !== " +
          std::to_string(cards - 1) +
          ") return -1;"
          " window.__slowest = slowest; return performance.now() - begin;",
      std::chrono::seconds(120));
  figures.scroll_ms = text_number(scroll);
  // The scroll call returns a single number, so the slowest step is left on the page's window
  // object and fetched by a second call.
  figures.slowest_step_ms =
      text_number(testing::call_page_function(app.web_view("manager"), "return window.__slowest;"));
  app.destroy_window("manager");
  testing::spin_until([&] { return !app.has_window("manager"); });
  return figures;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "deck_list_bench needs a display (scripts/with-display)\n");
    return 1;
  }
  shell::App app(shell::embedded_pages(), shell::embedded_bridge());
  measure(app, 100);  // warms the web process and the page cache
  const Figures small = measure(app, 100);
  const Figures large = measure(app, 100000);
  std::printf("deck page          first paint   scroll (240 frames)   slowest frame\n");
  std::printf("100 cards          %8.1f ms   %8.1f ms          %6.1f ms\n", small.first_paint_ms,
              small.scroll_ms, small.slowest_step_ms);
  std::printf("100,000 cards      %8.1f ms   %8.1f ms          %6.1f ms\n", large.first_paint_ms,
              large.scroll_ms, large.slowest_step_ms);
  std::printf("ratio (goal <= 3)  %8.2f      %8.2f\n", large.first_paint_ms / small.first_paint_ms,
              large.scroll_ms / small.scroll_ms);
  // The exit status tells only whether both scrolls were measured; a ratio above the goal is
  // printed but still exits with 0.
  return large.scroll_ms < 0 || small.scroll_ms < 0 ? 1 : 0;
}
