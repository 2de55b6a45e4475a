#pragma once
// CPU and memory of a process tree while one card flies, measured the same way for every
// display of the flying cards: the tree's clock ticks over two stretches of one flight, early
// (the card coming into view) and later (fully in view), with the main loop running meanwhile.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../core/proc_memory.hpp"
#include "overlay_support.hpp"
#include "process_tree.hpp"

namespace zorvane::bench {

using namespace std::chrono_literals;
using testing::field_number;
using testing::process_tree;
using testing::stat_fields;

inline constexpr auto kSpan = 8s;
inline constexpr int kSpeed = 70;  // the default speed, px/s

// User and system clock ticks of the tree (utime, stime: fields 14 and 15 of stat).
inline long long tree_ticks(pid_t root = getpid()) {
  long long ticks = 0;
  for (pid_t pid : process_tree(root)) {
    const auto fields = stat_fields(pid);
    ticks += field_number(fields, 11) + field_number(fields, 12);
  }
  return ticks;
}

inline long long tree_pss_kib(pid_t root = getpid()) {
  long long total = 0;
  for (pid_t pid : process_tree(root)) {
    total += zv_bench::proc_kib(zv_bench::smaps_rollup(pid), {"Pss:"}).value_or(0);
  }
  return total;
}

// A plain main loop: unlike the tests' spin_until it has no wake-up tick of its own, which
// would be counted in the tree's CPU.
inline void run_main_for(std::chrono::milliseconds span) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      static_cast<guint>(std::max<int64_t>(span.count(), 0)),
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// CPU of the tree in percent of one core over the span, the main loop running.
inline double tree_cpu_percent(std::chrono::milliseconds span, pid_t root = getpid()) {
  const long long before = tree_ticks(root);
  const auto start = std::chrono::steady_clock::now();
  run_main_for(span);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(tree_ticks(root) - before) /
         static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds * 100;
}

// Two stretches of one flight, timed from the moment the item starts to fly: early on (its
// part reports still pending, the item coming into view) and later (fully in view).
inline constexpr auto kEarly = 1s;
inline constexpr auto kLate = 10s;

struct Flight {
  double early_cpu = 0;
  double late_cpu = 0;
};

inline Flight measure_flight(std::chrono::steady_clock::time_point started, pid_t root = getpid()) {
  Flight flight;
  run_main_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      started + kEarly - std::chrono::steady_clock::now()));
  flight.early_cpu = tree_cpu_percent(kSpan, root);
  run_main_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      started + kLate - std::chrono::steady_clock::now()));
  flight.late_cpu = tree_cpu_percent(kSpan, root);
  return flight;
}

struct Figures {
  double idle_cpu = 0;
  Flight flight;
  long long pss_kib = 0;
  bool left_early = false;
};

inline Figures measure_overlay() {
  testing::OverlayRig rig([](core::CoreState& state) {
    state.settings.speed = kSpeed;
    state.settings.speakOnAppear = false;
    state.settings.speakOnHover = false;
    testing::add_sample_deck(state);
  });
  Figures figures;
  const auto label = rig.show_overlays();
  if (!label) {
    std::cerr << "no overlay window became ready\n";
    return figures;
  }
  run_main_for(2s);
  figures.idle_cpu = tree_cpu_percent(kSpan);
  rig.on_core([](core::CoreState& state) { return engine::spawn_next_card(state); });
  rig.wait_for(*label, "overlay:shown");
  figures.flight = measure_flight(std::chrono::steady_clock::now());
  figures.pss_kib = tree_pss_kib();
  figures.left_early = rig.count(*label, "overlay:gone") > 0;
  return figures;
}

}  // namespace zorvane::bench
