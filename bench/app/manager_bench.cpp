// The manager's two heavy paths with a library of 200 decks and 100,000 cards.
// Run under a display: scripts/with-display build/bench/bench_manager_bench
// 1. Building the state snapshot and the text of its push, against parsing that same text
//    (the in-run reference); the goal is under one frame, 16 ms.
// 2. getCards of a 100,000-card deck through the real window, bridge and dispatcher, from the
//    page's request until it holds the parsed rows, against JSON.parse in the same page of the
//    reply text the bridge delivers (round by round); the goal is a ratio of at most 2 on a
//    loaded machine, 1.5 on a quiet one.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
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
#include "desktop/page_reply.hpp"
#include "ipc/channel.hpp"
#include "ipc/replies.hpp"
#include "main_loop.hpp"
#include "manager/card_rows.hpp"
#include "manager/snapshot.hpp"
#include "needs_display.hpp"
#include "platform/shell.hpp"
#include "program/startup.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

using namespace zorvane;
using zv_core::Json;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDecks = 200;
constexpr int kCardsPerDeck = 500;
constexpr int kBigDeckCards = 100'000;

void fill_library(core::CoreState& state) {
  for (int d = 0; d < kDecks; ++d)
    state.library.decks.push_back(zv_bench::numbered_deck(
        "d" + std::to_string(d), "Deck " + std::to_string(d), kCardsPerDeck));
  for (int i = 0; i < kDecks * kCardsPerDeck; i += 3)
    zv_core::library::put_progress_entry(
        state.library.progress,
        "d" + std::to_string(i / kCardsPerDeck) + "-" + std::to_string(i % kCardsPerDeck),
        {static_cast<double>(1 + i % 2), 3, 1, 1.7e12, 1, 0});
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void snapshot_bench(core::CoreState& state) {
  std::vector<double> build, parse;
  for (int round = 0; round < 30; ++round) {
    const auto start = std::chrono::steady_clock::now();
    Json event = Json::object();
    event["type"] = "state";
    event["state"] = manager::build_state_snapshot(state);
    const std::string text = zv_core::json::to_compact(event);
    const auto built = std::chrono::steady_clock::now();
    const auto parsed = zv_core::json::parse_json(text);
    const auto done = std::chrono::steady_clock::now();
    if (!parsed) std::printf("snapshot text did not parse\n");
    build.push_back(Ms(built - start).count());
    parse.push_back(Ms(done - built).count());
  }
  const double b = median(build), p = median(parse);
  std::printf("state snapshot, %d decks / %d cards: build + push text %.3f ms (median of 30)\n",
              kDecks, kDecks * kCardsPerDeck, b);
  std::printf("reference: parsing the same text                %.3f ms\n", p);
  std::printf("ratio build / parse: %.2f; goal under 16 ms: %s\n", p > 0 ? b / p : 0.0,
              b < 16 ? "met" : "missed");
}

// The reply text getCards hands into the page: what the command's writer makes of the deck.
std::string delivered_reply(const core::CoreState& state, const std::string& deck_id) {
  const auto* deck = zv_core::library::find_deck(state.library.decks, deck_id);
  if (!deck) return {};
  shell::ReplyText text;
  manager::write_card_rows(state.library, deck->cards, text);
  auto finished = text.finish();
  if (!finished) return {};
  if (auto* held = std::get_if<std::string>(&*finished)) return std::move(*held);
  return std::get<std::shared_ptr<const shell::ReplyFile>>(*finished)->text().value_or("");
}

}  // namespace

int main() {
  auto [tx, rx] = ipc::make_core_channel();
  core::CoreEnvironment environment;
  environment.clock = std::make_shared<core::SystemClock>();
  environment.helper_folder = [] { return std::filesystem::path("/nonexistent"); };
  // Nothing is saved: the loop that writes the files never runs here.
  auto state = std::make_unique<core::CoreState>(tx, "/nonexistent", std::move(environment));
  conductor::connect_conductor_calls(*state);
  fill_library(*state);
  snapshot_bench(*state);

  if (!zv_bench::open_display()) return 0;
  state->library.decks.push_back(zv_bench::numbered_deck("big", "Big", kBigDeckCards));
  auto app = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
  program::Wiring wiring(app, tx, program::CoreHooks{});
  // The real dispatcher on a core thread of its own; "zv:stop" ends it.
  std::thread core([&state, rx = std::move(rx)]() mutable {
    while (auto message = rx.receive_until(std::nullopt)) {
      if (auto* request = std::get_if<ipc::PageRequest>(&*message);
          request && request->channel == "zv:stop") {
        ipc::send_reply(request->reply, Json(nullptr));
        return;
      }
      conductor::route_message(*state, std::move(*message));
    }
  });

  WebKitWebView* view = zv_bench::open_bridged_page(*app, "renderer/manager/index.html", 800, 600);
  // The reference parses the very bytes the bridge hands into the page: the reply text the
  // command's own writer makes from the same deck, given to the page once before the rounds.
  // One round first is not counted: the page's own start (its first lists, its first compiles)
  // would otherwise fall into it.
  const std::string delivered = delivered_reply(*state, "big");
  if (delivered.empty()) {
    std::printf("getCards: the reply text could not be written\n");
    return 1;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "delivered",
                              g_variant_new_take_string(g_strdup(delivered.c_str())));
  const std::string result =
      testing::call_page_function(
          view,
          "const ratios = []; let count = 0;"
          "const rows0 = await window.api.getCards('big');"
          "if (JSON.stringify(JSON.parse(delivered)) !== JSON.stringify(rows0))"
          "  return JSON.stringify('the page got other rows than the reply text holds');"
          "for (let i = -1; i < 7; i++) {"
          "  let t = performance.now(); const rows = await window.api.getCards('big');"
          "  const request = performance.now() - t; count = rows.length;"
          "  t = performance.now(); JSON.parse(delivered); const reference = performance.now() - t;"
          "  if (i < 0) continue;"
          "  ratios.push([request / reference, request, reference]); }"
          "ratios.sort((x, y) => x[0] - y[0]);"
          "const mid = ratios[ratios.length >> 1];"
          "return JSON.stringify([count, mid[1], mid[2], mid[0], ratios[0][0],"
          "  ratios[ratios.length - 1][0]]);",
          std::chrono::minutes(10), g_variant_dict_end(&arguments))
          .text;
  const auto figures = zv_core::json::parse_json(result);
  if (!figures || figures->size() != 6) {
    std::printf("getCards did not complete: %s\n", result.c_str());
    return 1;
  } else {
    const auto figure = [&](size_t i) { return (*figures)[i].get<double>(); };
    std::printf("getCards of %lld rows, request to parsed rows in the page: %.1f ms\n",
                static_cast<long long>((*figures)[0].get<int64_t>()), figure(1));
    std::printf("reference: JSON.parse of the delivered reply text:   %.1f ms (%zu bytes)\n",
                figure(2), delivered.size());
    std::printf(
        "ratio request / parse per round, median of 7: %.2f [%.2f-%.2f]; goal at most 2 on a "
        "loaded machine, 1.5 on a quiet one: %s\n",
        figure(3), figure(4), figure(5), figure(3) <= 2 ? "met" : "missed");
    std::printf("load average: %s\n", zv_bench::load_average().c_str());
  }
  testing::call_page_function(view, "await __zv.call('zv:stop'); return '';");
  core.join();
  return 0;
}
