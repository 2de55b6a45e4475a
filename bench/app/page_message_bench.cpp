// The web process's memory as the program's messages reach a page, the way the core sends them
// all day: a card to fly, a pointer position, each with its own numbers and words. A bridged
// page counts what it receives; after every 20,000 messages, once the page has them all, the
// web process's dirty memory is read. Goal: no growth once the first batch has warmed it up
// (under 0.05 MiB per thousand messages).
// Run it on a display: scripts/with-display build/bench/bench_page_message_bench [messages]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../core/proc_memory.hpp"
#include "bridged_page.hpp"
#include "ipc/channel.hpp"
#include "ipc/startup.hpp"
#include "main_loop.hpp"
#include "needs_display.hpp"
#include "process_tree.hpp"

namespace {

using namespace zorvane;
using namespace std::chrono_literals;
using zv_core::Json;

constexpr long kBatch = 20000;
constexpr long kLot = 250;
constexpr double kGoalMibPerThousand = 0.05;

const char kPage[] =
    "<!doctype html><html><body><script>window.got = 0; __zv.on('overlay:spawn', () => "
    "window.got++); __zv.on('overlay:cursor', () => window.got++);</script></body></html>";

std::string program_name(pid_t pid) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? "" : exe.filename().string();
}

double web_process_dirty_mib() {
  long long kib = 0;
  for (pid_t pid : testing::process_tree())
    if (program_name(pid) == "WebKitWebProcess")
      kib +=
          zv_bench::proc_kib(zv_bench::smaps_rollup(pid), {"Private_Dirty:", "Swap:"}).value_or(0);
  return static_cast<double>(kib) / 1024;
}

// Half are cards, half pointer positions, each different from every other.
void send(shell::App& app, long n) {
  if (n % 2)
    lib::emit_to_window(app, "manager", "overlay:cursor",
                        Json{{"x", (n * 7) % 1920 + 0.5}, {"y", (n * 13) % 1080 + 0.25}});
  else
    lib::emit_to_window(app, "manager", "overlay:spawn",
                        Json{{"id", "card-" + std::to_string(n)},
                             {"front", "word " + std::to_string(n)},
                             {"back", "meaning of word " + std::to_string(n)},
                             {"lane", n % 7},
                             {"speed", 90 + n % 40}});
}

bool received(WebKitWebView* view, long count) {
  return testing::spin_until(
      [&] {
        return testing::call_page_function(view, "return String(window.got)").text ==
               std::to_string(count);
      },
      60s);
}

}  // namespace

int main(int argc, char** argv) {
  if (!zv_bench::open_display()) return 1;
  const long total = argc > 1 ? std::atol(argv[1]) : 200000;
  shell::AssetEntry entry{"/b/index.html", 0, sizeof kPage - 1, sizeof kPage - 1};
  shell::AssetPack pages{std::span<const shell::AssetEntry>(&entry, 1),
                         reinterpret_cast<const unsigned char*>(kPage), false};
  auto [tx, rx] = ipc::make_core_channel();
  auto app = std::make_shared<shell::App>(pages, shell::embedded_bridge());
  lib::Wiring wiring(app, tx, lib::CoreHooks{});
  WebKitWebView* view = zv_bench::open_bridged_page(*app, "b/index.html", 400, 300);
  if (!view) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  std::printf("%ld messages to a bridged page, the web process's dirty MiB every %ld\n", total,
              kBatch);
  double warm = 0;
  for (long sent = 0; sent < total;) {
    // A few hundred at a time, each lot received before the next is sent: a steady stream, as
    // the core sends them, rather than a backlog the page would have to hold.
    for (long end = sent + kBatch; sent < end;) {
      for (long lot = sent + kLot; sent < lot; ++sent)
        send(*app, sent);
      if (!received(view, sent)) {
        std::fprintf(stderr, "the page did not receive every message\n");
        return 1;
      }
    }
    const double now = web_process_dirty_mib();
    if (sent == kBatch) warm = now;
    std::printf("%8ld  %.1f MiB\n", sent, now);
    std::fflush(stdout);
    if (sent == total && total > kBatch) {
      const double per_thousand = (now - warm) / static_cast<double>(total - kBatch) * 1000;
      std::printf(
          "growth after the first batch: %+.3f MiB per thousand messages (goal under %.2f): %s\n",
          per_thousand, kGoalMibPerThousand,
          per_thousand < kGoalMibPerThousand ? "met" : "NOT MET");
    }
  }
  return 0;
}
