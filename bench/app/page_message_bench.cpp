// Memory as the program's messages cross the bridge, the way they do all day: the core sends a
// card to fly or a pointer position, and the page reports a card shown, one of its parts seen, a
// card gone, each with its own numbers and words. Both directions run through the real bridge,
// the page's side against a stand-in core that takes the reports as the real one does. After
// every 20,000 messages, once they have all arrived, the dirty memory of the web process and of
// the program's own process is read. Goal: no growth once the first batch has warmed them up
// (under 0.05 MiB per thousand messages in each).
// Run it on a display: scripts/with-display build/bench/bench_page_message_bench [messages]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../core/proc_memory.hpp"
#include "bridged_page.hpp"
#include "ipc/channel.hpp"
#include "ipc/replies.hpp"
#include "main_loop.hpp"
#include "needs_display.hpp"
#include "platform/desktop_ports.hpp"
#include "process_tree.hpp"
#include "program/startup.hpp"

namespace {

using namespace zorvane;
using namespace std::chrono_literals;
using zv_core::Json;

constexpr long kBatch = 20000;
constexpr long kLot = 250;
constexpr double kGoalMibPerThousand = 0.05;

const char kPage[] = R"(<!doctype html><html><body><script>
window.got = 0;
__zv.on("zv:spawn", () => window.got++);
__zv.on("zv:cursor", () => window.got++);
// Reports as the overlay sends them for each card, one way; the call after them comes back
// once the core has taken them all.
window.report = async (from, count) => {
  for (let n = from; n < from + count; n++) {
    const id = "card-" + n;
    if (n % 3 === 0) __zv.send("zv:shown", id);
    else if (n % 3 === 1) __zv.send("zv:part", { id, part: "word" });
    else __zv.send("zv:gone", id);
  }
  return String(await __zv.call("zv:taken"));
};
</script></body></html>)";

double dirty_mib(pid_t pid) {
  return static_cast<double>(
             zv_bench::proc_kib(zv_bench::smaps_rollup(pid), {"Private_Dirty:", "Swap:"})
                 .value_or(0)) /
         1024;
}

struct Reading {
  double web = 0;
  double program = 0;
};

Reading read_once() {
  Reading reading{0, dirty_mib(getpid())};
  for (pid_t pid : testing::web_processes())
    reading.web += dirty_mib(pid);
  return reading;
}

// The least of a few readings over two seconds: garbage not yet collected swings a web process
// by tens of MiB from one moment to the next.
Reading read_memory() {
  Reading least = read_once();
  for (int i = 0; i < 10; ++i) {
    testing::spin_for(200ms);
    const Reading now = read_once();
    least.web = std::min(least.web, now.web);
    least.program = std::min(least.program, now.program);
  }
  return least;
}

// Half are cards, half pointer positions, each different from every other.
void send_to_page(shell::App& app, long n) {
  if (n % 2)
    shell::emit_to_window(app, "manager", "zv:cursor",
                          Json{{"x", (n * 7) % 1920 + 0.5}, {"y", (n * 13) % 1080 + 0.25}});
  else
    shell::emit_to_window(app, "manager", "zv:spawn",
                          Json{{"id", "card-" + std::to_string(n)},
                               {"front", "word " + std::to_string(n)},
                               {"back", "meaning of word " + std::to_string(n)},
                               {"lane", n % 7},
                               {"speed", 90 + n % 40}});
}

bool page_has(WebKitWebView* view, long count) {
  return testing::spin_until(
      [&] {
        return testing::call_page_function(view, "return String(window.got)").text ==
               std::to_string(count);
      },
      60s);
}

// The least-squares slope of the readings against the messages sent, in MiB per thousand: a
// web process swings by several MiB with its collector, which the end points alone would read
// as growth or shrinking.
double slope_per_thousand(const std::vector<std::pair<double, double>>& points) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double spread = n * sxx - sx * sx;
  return spread > 0 ? (n * sxy - sx * sy) / spread * 1000 : 0;
}

// Sends `total` messages a few hundred at a time, each lot taken before the next is sent: a
// steady stream, as the program's run, rather than a backlog held on one side. Prints the
// memory after every batch and whether the growth after the first met the goal.
bool measure(const char* direction, long total, const std::function<bool(long from)>& lot) {
  std::printf("%s: %ld messages, dirty MiB of the web process / the program every %ld\n", direction,
              total, kBatch);
  std::vector<std::pair<double, double>> web, program;
  for (long sent = 0; sent < total;) {
    for (const long end = sent + kBatch; sent < end; sent += kLot)
      if (!lot(sent)) {
        std::fprintf(stderr, "%s: not every message arrived\n", direction);
        return false;
      }
    const Reading now = read_memory();
    std::printf("%8ld  %.1f  %.1f\n", sent, now.web, now.program);
    std::fflush(stdout);
    web.emplace_back(static_cast<double>(sent), now.web);
    program.emplace_back(static_cast<double>(sent), now.program);
  }
  if (web.size() < 3) return true;
  // The first batch warms both sides up.
  web.erase(web.begin());
  program.erase(program.begin());
  const double web_growth = slope_per_thousand(web);
  const double program_growth = slope_per_thousand(program);
  const bool met = web_growth < kGoalMibPerThousand && program_growth < kGoalMibPerThousand;
  std::printf(
      "growth after the first batch, MiB per thousand messages: web process %+.3f, program "
      "%+.3f (goal under %.2f each): %s\n",
      web_growth, program_growth, kGoalMibPerThousand, met ? "met" : "NOT MET");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zv_bench::open_display()) return 1;
  const long total = argc > 1 ? std::atol(argv[1]) : 120000;
  const zv_bench::OnePageShell shell_of_page(kPage);
  const auto& app = shell_of_page.app();
  auto [tx, rx] = ipc::make_core_channel();
  program::Wiring wiring(app, tx, program::CoreHooks{});

  // The stand-in core takes the reports and answers each call with how many it has taken.
  std::atomic<long> taken = 0;
  std::thread core([rx = std::move(rx), &taken]() mutable {
    while (auto message = rx.receive_until(std::nullopt)) {
      auto* request = std::get_if<ipc::PageRequest>(&*message);
      if (!request) continue;
      if (request->channel == "zv:stop") {
        ipc::send_reply(request->reply, Json(nullptr));
        return;
      }
      if (request->reply)
        ipc::send_reply(request->reply, Json(taken.load()));
      else
        ++taken;
    }
  });

  WebKitWebView* view = zv_bench::open_bridged_page(*app, "b/index.html", 400, 300);
  if (!view) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  const bool to_page = measure("to the page", total, [&](long from) {
    for (long n = from; n < from + kLot; ++n)
      send_to_page(*app, n);
    return page_has(view, from + kLot);
  });
  const bool from_page = to_page && measure("from the page", total, [&](long from) {
                           return testing::call_page_function(
                                      view, "return await window.report(" + std::to_string(from) +
                                                ", " + std::to_string(kLot) + ")")
                                      .text == std::to_string(from + kLot);
                         });
  testing::call_page_function(view, "await __zv.call('zv:stop'); return '';");
  core.join();
  return from_page ? 0 : 1;
}
