// What the flying cards cost the whole program: CPU of the process tree (the web processes
// included) while the display is on and nothing flies, CPU while one card flies against a
// bare transparent WebKitGTK window animating the same kind of element in this same run, and
// the tree's total PSS. Run it on a display: scripts/with-display build/bench/bench_overlay_bench

#include <iomanip>
#include <iostream>
#include <string>

#include "bare_view.hpp"
#include "flight_cpu.hpp"
#include "needs_display.hpp"

namespace {

using namespace zorvane;
using namespace zorvane::bench;

Flight measure_reference() {
  BareFlyingView bare(kSpeed);
  bare.wait_flying(20s);
  return measure_flight(std::chrono::steady_clock::now());
}

}  // namespace

int main() {
  if (!zv_bench::open_display()) return 1;
  const Figures overlay = measure_overlay();
  // Let the overlay's web processes end before the reference is measured.
  testing::spin_until([] { return process_tree().size() == 1; }, 10s);
  const Flight reference = measure_reference();

  std::cout << std::fixed << std::setprecision(1);
  std::cout << "process tree CPU, display on, nothing flying: " << overlay.idle_cpu << " %\n";
  std::cout << "one card flying, 1-9 s into its flight:   overlay " << overlay.flight.early_cpu
            << " %, bare web view " << reference.early_cpu << " %, ratio "
            << overlay.flight.early_cpu / reference.early_cpu << "\n";
  std::cout << "one card flying, 10-18 s into its flight: overlay " << overlay.flight.late_cpu
            << " %, bare web view " << reference.late_cpu << " %, ratio "
            << overlay.flight.late_cpu / reference.late_cpu << "\n";
  std::cout << "process tree PSS while a card flies: " << overlay.pss_kib / 1024 << " MiB\n";
  if (overlay.left_early) std::cout << "(the card left before the end of the measure)\n";
  return 0;
}
