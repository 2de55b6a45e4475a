// The deck page of a large deck against a 100-card deck, in the same run, through the real
// manager window, bridge and dispatcher: opening the deck until its first rows are painted, and
// editing, marking familiar and deleting a card until the change is painted (medians of 5
// rounds). Goals: open at most 3 times the small deck, each change at most 1.5 times. Then, with
// a 200,000-card deck open and a card shown every 1.5 s (the exposures the flying cards report,
// each followed by the manager's tick), the longest gap between frames over 40 s: goal at most
// 100 ms. Run under a display: scripts/with-display build/bench/bench_deck_page_bench

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../core/library_fill.hpp"
#include "../core/rounds.hpp"
#include "bridged_page.hpp"
#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "core/clock.hpp"
#include "core/state.hpp"
#include "desktop/ports.hpp"
#include "display/exposure.hpp"
#include "ipc/channel.hpp"
#include "ipc/replies.hpp"
#include "main_loop.hpp"
#include "needs_display.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/shell.hpp"
#include "program/startup.hpp"
#include "zv_core/base/json_reader.hpp"

namespace {

using namespace zorvane;
using zv_core::Json;

constexpr int kRounds = 5;
constexpr int kFlyingSeconds = 40;
constexpr auto kShowEvery = std::chrono::milliseconds(1500);

// Page helpers: open a deck from the sidebar, wait for a painted state, and the three changes,
// each timed from the user's action to the frame that shows its result.
const char* const kHelpers = R"(
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const until = (test) => new Promise((resolve) => {
  const poll = () => (test() ? resolve() : setTimeout(poll, 1)); poll(); });
const firstRow = () => document.querySelector('.deck-page .list-rows .row');
const timed = async (act, done) => {
  const t = performance.now(); act(); await until(done); await frame();
  return performance.now() - t; };
window.bench = {
  async open(name, total) {
    const item = [...document.querySelectorAll('.deck-item')].find(
      (b) => b.querySelector('.name').textContent === name);
    const ms = await timed(() => item.click(), () => {
      const input = document.querySelector('.deck-page .deck-name');
      return input && input.value === name && firstRow(); });
    // The rest of a large deck comes after the first rows; the changes wait for all of it.
    await until(() => document.querySelector('.list-spacer').style.height === total * 44 + 'px');
    return ms;
  },
  async edit(text) {
    return timed(() => {
      firstRow().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      document.querySelector('.modal input').value = text;
      document.querySelector('.card-form').requestSubmit();
    }, () => !document.querySelector('.modal') && firstRow().querySelector('.front').textContent === text);
  },
  async familiar(index) {
    const row = () => document.querySelector('.list-rows .row[data-index="' + index + '"]');
    return timed(() => row().querySelector('button[title^="标为已眼熟"]').click(),
      () => row().querySelector('.badge').textContent === '已眼熟');
  },
  async remove() {
    const id = firstRow().dataset.id;
    return timed(() => firstRow().querySelector('button[title="删除"]').click(),
      () => firstRow().dataset.id !== id);
  },
  async frameGaps(seconds) {
    const gaps = []; let last = performance.now(); const end = last + seconds * 1000;
    while (last < end) { await frame(); const now = performance.now(); gaps.push(now - last); last = now; }
    gaps.sort((a, b) => b - a);
    return [gaps[0], gaps.filter((g) => g > 100).length, gaps.length];
  },
};
return '';
)";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Page {
  WebKitWebView* view;

  double number(const std::string& body) const {
    const auto result = testing::call_page_function(view, body, std::chrono::minutes(5));
    return result.ok ? std::stod(result.text) : -1;
  }
};

struct Row {
  const char* what;
  double goal;
};

}  // namespace

int main() {
  if (!zv_bench::open_display()) return 0;
  auto [tx, rx] = ipc::make_core_channel();
  auto app = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
  core::CoreEnvironment environment;
  environment.clock = std::make_shared<core::SystemClock>();
  environment.helper_folder = [] { return std::filesystem::path("/nonexistent"); };
  environment.desktop = shell::desktop_ports(app);
  // Nothing is saved: the loop that writes the files never runs here.
  auto state = std::make_unique<core::CoreState>(tx, "/nonexistent", std::move(environment));
  conductor::connect_conductor_calls(*state);
  state->settings.speakOnAppear = false;
  state->library.decks.push_back(zv_bench::numbered_deck("small", "Small", 100));
  state->library.decks.push_back(zv_bench::numbered_deck("big", "Big", 100'000));
  state->library.decks.push_back(zv_bench::numbered_deck("huge", "Huge", 200'000));
  program::Wiring wiring(app, tx, program::CoreHooks{});

  // The real dispatcher on a core thread of its own; while `flying` is set, a card of the huge
  // deck is reported shown every 1.5 s. "zv:stop" ends it.
  std::atomic<bool> flying = false;
  std::thread core([&state, &flying, rx = std::move(rx)]() mutable {
    auto next_show = std::chrono::steady_clock::now() + kShowEvery;
    for (int shown = 0;;) {
      auto message = rx.receive_until(next_show);
      if (!message) {
        next_show += kShowEvery;
        if (flying)
          engine::record_card_shown(*state, "huge-" + std::to_string(shown++ % 20), false);
        continue;
      }
      if (auto* request = std::get_if<ipc::PageRequest>(&*message);
          request && request->channel == "zv:stop") {
        ipc::send_reply(request->reply, Json(nullptr));
        return;
      }
      conductor::route_message(*state, std::move(*message));
    }
  });

  const Page page{zv_bench::open_bridged_page(*app, "renderer/manager/index.html", 1100, 720)};
  testing::call_page_function(
      page.view,
      "await new Promise((r) => { const poll = () => document.documentElement.dataset.ready"
      " ? r() : setTimeout(poll, 5); poll(); }); return '';");
  testing::call_page_function(page.view, kHelpers);

  const Row rows[] = {{"open", 3}, {"edit", 1.5}, {"mark familiar", 1.5}, {"delete", 1.5}};
  std::vector<double> times[2][4];
  const struct {
    const char* name;
    int total;
  } decks[2] = {{"Small", 100}, {"Big", 100'000}};
  for (int round = 0; round < kRounds; ++round) {
    for (int d = 0; d < 2; ++d) {
      const std::string total = std::to_string(decks[d].total - round);
      times[d][0].push_back(
          page.number("return bench.open('" + std::string(decks[d].name) + "', " + total + ");"));
      times[d][1].push_back(
          page.number("return bench.edit('changed " + std::to_string(round) + "');"));
      times[d][2].push_back(
          page.number("return bench.familiar(" + std::to_string(round + 1) + ");"));
      times[d][3].push_back(page.number("return bench.remove();"));
    }
  }
  std::printf("deck page, median of %d rounds   100 cards   100,000 cards   ratio   goal\n",
              kRounds);
  for (int op = 0; op < 4; ++op) {
    const double small = median(times[0][op]), big = median(times[1][op]);
    const double ratio = small > 0 ? big / small : 0;
    std::printf("%-32s %8.1f ms   %10.1f ms   %5.2f   <= %.1f %s\n", rows[op].what, small, big,
                ratio, rows[op].goal, ratio <= rows[op].goal ? "met" : "missed");
  }

  // The same 40 s with the 100-card deck open is the reference: what a busy machine alone does
  // to the frames.
  for (const auto& [name, total] :
       {std::pair<const char*, int>{"Small", 100 - kRounds}, {"Huge", 200'000}}) {
    page.number("return bench.open('" + std::string(name) + "', " + std::to_string(total) + ");");
    flying = true;
    const auto gaps = testing::call_page_function(
        page.view,
        "return JSON.stringify(await bench.frameGaps(" + std::to_string(kFlyingSeconds) + "));",
        std::chrono::minutes(2));
    flying = false;
    const auto figures = zv_core::json::parse_json(gaps.text);
    if (!gaps.ok || !figures || figures->size() != 3) {
      std::printf("frame gaps not measured: %s\n", gaps.text.c_str());
      continue;
    }
    const double longest = (*figures)[0].get<double>();
    std::printf(
        "%7d cards open, a card shown every 1.5 s, %d s: longest frame gap %.1f ms, "
        "%lld gaps over 100 ms in %lld frames%s\n",
        total, kFlyingSeconds, longest, (*figures)[1].get<long long>(),
        (*figures)[2].get<long long>(),
        total > 100 ? (longest <= 100 ? "; goal no gap over 100 ms: met"
                                      : "; goal no gap over 100 ms: missed")
                    : " (reference)");
  }
  std::printf("load average: %s\n", zv_bench::load_average().c_str());
  testing::call_page_function(page.view, "await __zv.call('zv:stop'); return '';");
  core.join();
  return 0;
}
