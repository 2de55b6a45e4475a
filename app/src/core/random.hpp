#pragma once
// The card cycle's randomness: raw 64-bit draws from one source, so a test can hand in its own
// sequence and every real the cycle draws follows from it.

#include <cstdint>
#include <functional>

namespace zorvane::engine {

// Raw 64-bit draws; every real in [0, 1) is made from one of them by `draw_unit`.
using RandomSource = std::function<uint64_t()>;
// Seeded once from the system's entropy.
RandomSource system_random_source();
// The top 53 bits scaled to [0, 1): never 1.0, whatever the generator returns.
double unit_from_bits(uint64_t bits);

}  // namespace zorvane::engine
