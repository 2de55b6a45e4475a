#pragma once
// Rounds as every benchmark reports them: median [min-max] of at least five rounds, and ours
// against a reference taking turns (A B A B), each round printed with its ratio.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zv_bench {

inline constexpr int kMinRounds = 5;

// ZV_BENCH_ROUNDS when set, never fewer than five: a median of fewer hides the spread.
inline int bench_rounds(int fallback) {
  const char* text = std::getenv("ZV_BENCH_ROUNDS");
  return std::max(kMinRounds, text && *text ? std::atoi(text) : fallback);
}

// The system's load averages over 1, 5 and 15 minutes, for a reader to weigh the figures by.
inline std::string load_average() {
  double one = 0, five = 0, fifteen = 0;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) != 3) one = five = fifteen = 0;
    std::fclose(file);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// "  name  median [min-max] unit", every figure multiplied by `scale`.
inline void print_spread(const std::string& name, const std::vector<double>& values,
                         const std::string& unit, double scale = 1) {
  const Spread s = spread_of(values);
  std::printf("  %-44s %9.2f [%.2f-%.2f] %s\n", name.c_str(), s.median * scale, s.min * scale,
              s.max * scale, unit.c_str());
}

// One side of a comparison: its column title, the unit of its figure and one measurement.
struct Side {
  std::string label;
  std::string unit;
  std::function<double()> measure;
};

// Measures ours then the reference in every round, printing each round with the ratio
// ours / reference, then median [min-max] of both sides and of the ratios.
inline void compare_rounds(int rounds, const Side& ours, const Side& reference) {
  const int ours_width = static_cast<int>(ours.label.size());
  const int reference_width = static_cast<int>(reference.label.size());
  std::printf("round | %s | %s | ratio\n", ours.label.c_str(), reference.label.c_str());
  std::vector<double> a_values, b_values, ratios;
  for (int round = 1; round <= rounds; ++round) {
    const double a = ours.measure();
    const double b = reference.measure();
    std::printf("%5d | %*.2f | %*.2f | %5.2f\n", round, ours_width, a, reference_width, b, a / b);
    std::fflush(stdout);
    a_values.push_back(a);
    b_values.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("median [min-max] over %d rounds:\n", rounds);
  print_spread(ours.label, a_values, ours.unit);
  print_spread(reference.label, b_values, reference.unit);
  print_spread("ratio", ratios, "");
}

}  // namespace zv_bench
