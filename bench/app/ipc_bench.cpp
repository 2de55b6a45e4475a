// Page-to-core round trips and a 20 MiB workbook upload, through real windows.
// Run under a display: scripts/with-display build/bench/bench_ipc_bench
// Prints the median and 99th percentile of `__zv.call` through a stand-in core thread, next to
// the same page's `dev_log` (answered by the shell without the core) as the in-run reference,
// and the upload's time and the UI process's peak memory.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "../core/proc_memory.hpp"
#include "bridged_page.hpp"
#include "ipc/channel.hpp"
#include "ipc/replies.hpp"
#include "main_loop.hpp"
#include "needs_display.hpp"
#include "platform/shell.hpp"
#include "program/startup.hpp"
#include "zv_core/base/json_reader.hpp"

namespace {

using namespace zorvane;
using zv_core::Json;

// The page has no script of its own; main passes in each piece of code that is timed.
const char kPage[] = "<!doctype html><html><body>bench</body></html>";

long long peak_rss_kib() {
  // VmHWM is the kernel's high-water mark of resident memory, so it never falls by itself when
  // memory is freed.
  return zv_bench::self_status_kib("VmHWM:");
}

void reset_peak_rss() {
  // On Linux, writing 5 here lowers the high-water mark to the present resident size. Without it,
  // an earlier peak could hide what the upload adds. A failed write is not reported, and the old
  // peak then stays.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Both are milliseconds per call, taken over batch means. One call of 20 ms among nine of 0.2 ms
// counts as (20 + 1.8) / 10 = 2.18 ms, so p99 is milder than that of single calls.
struct Stats {
  double median;
  double p99;
};

// Expects the JSON list of numbers that timing_loop returns. Text that does not parse and an empty
// list both give zeros.
Stats stats_of(const std::string& json_list) {
  auto parsed = zv_core::json::parse_json(json_list);
  std::vector<double> values;
  if (parsed.ok())
    for (const Json& v : *parsed)
      values.push_back(v.get<double>());
  std::sort(values.begin(), values.end());
  if (values.empty()) return {0, 0};
  // With 200 sorted samples this picks index 100 for the median and 200 * 99 / 100 = 198, the
  // second largest, for p99.
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// The page's clock is coarsened to 1 ms, so each sample is the mean of a batch of calls made
// one after another (each awaited before the next starts).
constexpr int kBatch = 10;

// The division is whole: 2000 rounds make 200 samples, 205 make 20 batches and drop the last 5
// calls, and fewer than 10 make none. The call is pasted in as JavaScript source.
std::string timing_loop(const std::string& call, int rounds) {
  return "const out = []; for (let i = 0; i < " + std::to_string(rounds / kBatch) +
         "; i++) { const t = performance.now(); for (let j = 0; j < " + std::to_string(kBatch) +
         "; j++) await " + call + "; out.push((performance.now() - t) / " + std::to_string(kBatch) +
         "); } return JSON.stringify(out);";
}

}  // namespace

int main() {
  if (!zv_bench::open_display()) return 1;
  const zv_bench::OnePageShell shell_of_page(kPage);
  const auto& app = shell_of_page.app();
  auto [tx, rx] = ipc::make_core_channel();

  // The hook writes these two and main reads them, so they are atomic whichever thread runs the
  // hook. A size still at -1 means that no upload arrived.
  std::atomic<long> upload_size = -1;
  std::atomic<int64_t> upload_arrived_ns = 0;
  program::CoreHooks hooks;
  hooks.commands.xlsx_reply = [&](std::string bytes, std::optional<ipc::ReplySlot> reply) {
    // The time is taken first, so that neither the size nor the reply counts towards the arrival.
    upload_arrived_ns = std::chrono::steady_clock::now().time_since_epoch().count();
    upload_size = static_cast<long>(bytes.size());
    // The page awaits this answer, and its round-trip time ends with it.
    ipc::send_reply(reply, Json(true));
  };
  program::Wiring wiring(app, tx, hooks);

  // The stand-in core answers at once, so the figures are the bridge's own cost.
  std::thread core([rx = std::move(rx)]() mutable {
    alignas(std::max_align_t) unsigned char no_state[1];
    while (auto message = rx.receive_until(std::nullopt)) {
      if (auto* request = std::get_if<ipc::PageRequest>(&*message)) {
        if (request->channel == "zv:stop") {
          // The reply goes out before the thread ends, since main's last page call waits for it.
          ipc::send_reply(request->reply, Json(nullptr));
          return;
        }
        ipc::send_reply(request->reply, Json(request->args.size()));
        continue;
      }
      std::get<ipc::Job> (*message)(*reinterpret_cast<core::CoreState*>(no_state));
    }
  });

  WebKitWebView* view = zv_bench::open_bridged_page(*app, "b/index.html", 800, 600);

  const int rounds = 2000;
  // These 20 batches are thrown away, so that the costs of the first calls stay out of both
  // figures.
  testing::call_page_function(view, timing_loop("__zv.call('zv:warm', 1)", 200));
  const Stats reference = stats_of(
      testing::call_page_function(view, timing_loop("__zv.invoke('dev_log', {msg: 'x'})", rounds))
          .text);
  const Stats ipc_trip = stats_of(
      testing::call_page_function(view, timing_loop("__zv.call('zv:ping', {i: 1})", rounds)).text);
  std::printf(
      "ipc round trip (page -> core -> page), %d calls in batches of %d: median %.3f ms, "
      "p99 %.3f ms\n",
      rounds, kBatch, ipc_trip.median, ipc_trip.p99);
  std::printf("reference dev_log (page -> shell -> page):        median %.3f ms, p99 %.3f ms\n",
              reference.median, reference.p99);
  // A reference median of 0, as from an empty list, prints a ratio of 0.00 instead of dividing by
  // zero.
  std::printf("ratio ipc / reference (median): %.2f; goal median < 1 ms: %s\n",
              reference.median > 0 ? ipc_trip.median / reference.median : 0.0,
              ipc_trip.median < 1.0 ? "met" : "missed");

  // The order matters: the old peak must be read before the reset wipes it, and the base after it.
  const long long rss_before = peak_rss_kib();
  reset_peak_rss();
  const long long rss_base = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  // 20971520 is 20 * 1024 * 1024. The loop writes once in every 4 KiB so that the buffer is really
  // backed by memory. The page's clock starts after that filling, while start above was taken
  // before it.
  const std::string upload =
      testing::call_page_function(view,
                                  "const b = new Uint8Array(20971520); for (let i = 0; i < "
                                  "b.length; i += 4096) b[i] = i & 255;"
                                  "const t = performance.now(); const r = await api.readXlsx(b);"
                                  "return JSON.stringify([performance.now() - t, r]);")
          .text;
  // Both times come from this process's steady clock, so its unknown epoch cancels out.
  const double native_ms =
      std::chrono::duration<double, std::milli>(std::chrono::nanoseconds(upload_arrived_ns.load()) -
                                                start.time_since_epoch())
          .count();
  std::printf(
      "20 MiB workbook: %ld bytes reached native code as bytes; page-side round trip %s "
      "(ms, answer); reached the worker %.1f ms after the script started\n",
      upload_size.load(), upload.c_str(), native_ms);
  // Growth counts from the reset: 300000 before, 250000 at reset and 290000 after print +40000.
  std::printf(
      "UI process peak RSS: %lld KiB before, %lld KiB at reset, %lld KiB after upload "
      "(+%lld KiB)\n",
      rss_before, rss_base, peak_rss_kib(), peak_rss_kib() - rss_base);

  // This must come before the join, which would otherwise wait on a thread still receiving
  // messages.
  testing::call_page_function(view, "await __zv.call('zv:stop'); return '';");
  core.join();
  return 0;
}
